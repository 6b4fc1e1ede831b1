// Files written whole or not at all: the final name holds the old file or the whole new one, and
// no temporary is left behind by a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"

namespace fs = std::filesystem;
using namespace brenvik;
using namespace brenvik::test;

namespace {

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(utf8_of_path(e.path().filename()));
    return names;
}

}  // namespace

TEST(WholeFiles, WriteFileReplacesTheOldFileAndLeavesNoTemporary) {
    TempDir t;
    const fs::path file = t.path() / path_from_utf8("chỉ mục.toml");
    ASSERT_TRUE(write_file(file, "a longer old text\n"));
    ASSERT_TRUE(write_file(file, "new"));
    EXPECT_EQ(read_file(file).value_or("?"), "new");
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"chỉ mục.toml"});
}

// A link planted at the name is replaced by a file of our own, even when it leads to the same bytes.
TEST(WholeFiles, WriteFileReplacesALinkRatherThanFollowingIt) {
    SKIP_ON_WINDOWS("symbolic links");
    TempDir t;
    const fs::path outside = t.path() / "outside.txt", file = t.path() / ".boot.img.sha256";
    write_text(outside, "same");
    fs::create_symlink(outside, file);
    ASSERT_TRUE(write_file(file, "same"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(file).value_or("?"), "same");
    ASSERT_TRUE(write_file(outside, "changed"));
    EXPECT_EQ(read_file(file).value_or("?"), "same");
}

// Each failure names the file and leaves what stood at its name, and nothing else.
TEST(WholeFiles, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir t;
    const fs::path file = t.path() / "seed.txt";
    const fs::path folder_in_the_way = t.path() / "index.toml";
    write_text(file, "old");
    fs::create_directories(folder_in_the_way / "keep");

    // The OS's texts are Linux's; the Windows run checks the file's name.
    const auto expect_error = [](const std::expected<void, std::string>& r, const std::string& text) {
        ASSERT_FALSE(r);
#ifdef _WIN32
        EXPECT_TRUE(r.error().starts_with(text.substr(0, text.rfind(": ") + 2))) << r.error();
#else
        EXPECT_EQ(r.error(), text);
#endif
    };
    expect_error(write_file(folder_in_the_way, "text"),
                 "Không ghi được " + utf8_of_path(folder_in_the_way) + ": Is a directory");
    EXPECT_TRUE(fs::exists(folder_in_the_way / "keep"));
    expect_error(write_file(t.path() / "missing" / "x", "text"),
                 "Không ghi được " + utf8_of_path(t.path() / "missing" / "x") + ": No such file or directory");

#ifndef _WIN32
    // A write cut off part way.
    with_file_size_limit(1000, [&] {
        expect_error(write_file(file, std::string(5000, 'n')), "Không ghi được " + file.string() + ": File too large");
    });
#endif
    EXPECT_EQ(read_file(file).value_or("?"), "old");
    EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"index.toml", "seed.txt"}));
}

TEST(WholeFiles, AnOutputFileDroppedBeforeItsCommitLeavesTheOldFile) {
    TempDir t;
    const fs::path file = t.path() / "boot.img";
    write_text(file, "old");
    {
        OutputFile first, second;
        ASSERT_TRUE(first.open(file, ".part"));
        ASSERT_TRUE(second.open(file, ".part"));
        // Two runs at once never share a temporary; each lies beside the file, with the suffix.
        EXPECT_NE(first.temporary(), second.temporary());
        for (const auto* out : {&first, &second}) {
            const std::string name = out->temporary().filename().string();
            EXPECT_EQ(out->temporary().parent_path(), t.path());
            EXPECT_TRUE(name.starts_with("boot.img.") && name.ends_with(".part")) << name;
        }
        ASSERT_TRUE(first.write("new", 3));
        ASSERT_TRUE(first.close());
        EXPECT_EQ(read_file(file).value_or("?"), "old");
        ASSERT_TRUE(second.commit());
        EXPECT_EQ(read_file(file).value_or("?"), "");
    }
    EXPECT_EQ(names_in(t.path()), std::set<std::string>{"boot.img"});
}

TEST(WholeFiles, CopiesAndLinksReplaceTheDestinationWhole) {
    TempDir t;
    const fs::path source = t.path() / "source.img", dest = t.path() / "release" / "boot.img";
    const std::string bytes = std::string(3 << 20, 'b') + "end";  // more than one copy piece
    write_text(source, bytes);
    write_text(dest, "old");

    ASSERT_TRUE(copy_into_place(source, dest));
    EXPECT_EQ(read_file(dest).value_or("?"), bytes);
    EXPECT_FALSE(fs::equivalent(source, dest));

    write_text(dest, "old");
    ASSERT_TRUE(link_into_place(source, dest));
    EXPECT_TRUE(fs::equivalent(source, dest));

    // A source that cannot be read is named, and the destination stands.
    write_text(dest, "old");
    auto missing = copy_into_place(t.path() / "gone.img", dest);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Không đọc được " + utf8_of_path(t.path() / "gone.img") + ": "))
        << missing.error();
    EXPECT_FALSE(link_into_place(t.path() / "gone.img", dest));
    EXPECT_EQ(read_file(dest).value_or("?"), "old");
    EXPECT_EQ(names_in(t.path() / "release"), std::set<std::string>{"boot.img"});
}
