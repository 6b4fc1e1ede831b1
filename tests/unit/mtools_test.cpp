/*
 * Drives run_mtools, which runs one command and returns its standard output or an error text
 * naming the whole command. FatImage gives each test a fresh FAT image in its own temporary
 * folder. The tests write a file into the image and read it back, and they check the wording of
 * failures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/mtools.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

// The members are initialised in declaration order, so temp must stay first for dir and image to
// see its folder.
struct FatImage {
    test::TempDir temp;
    fs::path dir = temp.path();
    fs::path image = dir / "payload.img";
    FatImage() {
        // -C creates the image file. -T, -h and -s set the total sectors, heads and sectors per
        // track.
        auto made = run_mtools({"mformat", "-C", "-T", "16384", "-h", "2", "-s", "32", "-i", image.string(), "::"});
        EXPECT_TRUE(made) << made.error();
    }
};

}  // namespace

TEST(Mtools, WritesAndReadsFilesInAnImage) {
    SKIP_ON_WINDOWS("mtools is a Linux program (the boot menu is edited on macOS/Linux only)");
    FatImage fat;
    std::string img = fat.image.string();
    ASSERT_TRUE(run_mtools({"mmd", "-i", img, "::/EFI"}));
    // The folders are made one level at a time, parent first.
    ASSERT_TRUE(run_mtools({"mmd", "-i", img, "::/EFI/Tolvex"}));
    fs::path local = fat.dir / "menu.toml";
    std::ofstream(local) << "# tên\n[ui]\n";
    ASSERT_TRUE(run_mtools({"mcopy", "-o", "-i", img, local.string(), "::/EFI/Tolvex/tolvex.toml"}));
    auto text = run_mtools({"mtype", "-i", img, "::/EFI/Tolvex/tolvex.toml"});
    ASSERT_TRUE(text) << text.error();
    // mtype must return the bytes exactly, non-ASCII text included.
    EXPECT_EQ(*text, "# tên\n[ui]\n");
}

TEST(Mtools, FailureNamesTheWholeCommandAndItsError) {
    SKIP_ON_WINDOWS("mtools is a Linux program (the boot menu is edited on macOS/Linux only)");
    FatImage fat;
    std::string img = fat.image.string();
    auto r = run_mtools({"mtype", "-i", img, "::/EFI/none.toml"});
    ASSERT_FALSE(r);
    std::string prefix = "mtype -i " + img + " ::/EFI/none.toml thất bại: ";
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    // The error is the command joined by spaces, then the failure text, then mtools' own message
    // with its trailing newline removed.
    EXPECT_GT(r.error().size(), prefix.size());  // mtools' own complaint, trimmed
    EXPECT_NE(r.error().back(), '\n');
}

TEST(Mtools, MissingProgramAndEnvironment) {
    SKIP_ON_WINDOWS("mtools and /bin/sh are Linux programs");
    auto r = run_mtools({"/nonexistent/mtype", "-i", "x"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không chạy được /nonexistent/mtype (")) << r.error();
    EXPECT_TRUE(r.error().ends_with("); cài mtools")) << r.error();

    // Any program can be run through this call. It must find the child's environment holding
    // MTOOLS_SKIP_CHECK=1.
    auto env = run_mtools({"sh", "-c", "printf %s \"$MTOOLS_SKIP_CHECK\""});
    ASSERT_TRUE(env);
    EXPECT_EQ(*env, "1");
}
