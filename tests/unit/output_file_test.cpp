// Files written whole or not at all: the final name holds the old file or the whole new one, and
// no temporary is left behind by a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"
#ifndef _WIN32
#include "support/file_modes.hpp"
#endif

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

// A link at the name stays a link: the file at the end of its chain is replaced whole, with its
// temporary beside it, in its own folder. The companion app's package, in a shared folder, replaces
// whatever stands at its name instead.
TEST(WholeFiles, ALinkAtTheNameStaysALinkToTheFileWritten) {
    SKIP_ON_WINDOWS("symbolic links");
    TempDir t;
    const fs::path web = t.path() / "web", release = t.path() / "release";
    fs::create_directories(web);
    fs::create_directories(release);
    write_text(web / "index.toml", "old");
    // release/index.toml -> hop -> ../web/index.toml, both relative.
    fs::create_symlink("hop", release / "index.toml");
    fs::create_symlink("../web/index.toml", release / "hop");
    ASSERT_TRUE(write_file(release / "index.toml", "new"));
    EXPECT_TRUE(fs::is_symlink(release / "index.toml"));
    EXPECT_EQ(read_text(web / "index.toml"), "new");
    EXPECT_EQ(names_in(release), (std::set<std::string>{"hop", "index.toml"}));
    EXPECT_EQ(names_in(web), std::set<std::string>{"index.toml"});

    // A link whose file is gone: the file is made where it leads.
    fs::remove(web / "index.toml");
    ASSERT_TRUE(write_file(release / "index.toml", "again"));
    EXPECT_EQ(read_text(web / "index.toml"), "again");

    OutputFile own;
    ASSERT_TRUE(own.open(release / "index.toml", ".tmp", OutputFile::Existing::replace));
    ASSERT_TRUE(own.write("mine", 4));
    ASSERT_TRUE(own.commit());
    EXPECT_FALSE(fs::is_symlink(release / "index.toml"));
    EXPECT_EQ(read_text(release / "index.toml"), "mine");
    EXPECT_EQ(read_text(web / "index.toml"), "again");
}

#ifndef _WIN32
// A replaced file keeps its mode, owner and group; a new one gets the umask's mode; a copy takes
// its source's mode.
TEST(WholeFiles, ModesAreKeptWhereTheUserGaveThem) {
    TempDir t;
    const Umask strict(077);
    const fs::path kept = t.path() / "kept.toml", fresh = t.path() / "fresh.toml";
    write_text(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    ASSERT_TRUE(write_file(kept, "new"));
    EXPECT_EQ(mode_bits(kept), 0644u);
    ASSERT_TRUE(write_file(fresh, "new"));
    EXPECT_EQ(mode_bits(fresh), 0600u);

    const fs::path source = t.path() / "boot.img", copy = t.path() / "copy.img";
    write_text(source, "boot");
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_TRUE(copy_into_place(source, copy));
    EXPECT_EQ(mode_bits(copy), 0644u);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    ASSERT_TRUE(copy_into_place(source, copy));
    EXPECT_EQ(mode_bits(copy), 0640u);

    // Owner and group where the process may set them (here it runs as root, or the step is moot).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(kept.c_str(), 02750), 0);
        ASSERT_TRUE(write_file(kept, "newer"));
        struct stat st{};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 02750u);
    }
}
#endif

// A final name near the file system's limit still gets a temporary that fits, and the clean-up
// of leftovers knows it; it never takes a file that is wanted under such a name.
TEST(WholeFiles, TemporariesFitBesideLongNamesAndTheCleanUpKeepsListedFiles) {
    // Windows counts a name's limit in UTF-16 units, which this name stays far below; under Wine
    // the name lands on the Linux file system in UTF-8, whose limit Windows cannot know.
    SKIP_ON_WINDOWS("a name limit in UTF-8 bytes");
    TempDir t;
    std::string long_name;
    for (int i = 0; i < 80; ++i) long_name += "ả";  // three bytes each
    long_name += "nh.img";                          // 246 bytes in all
    ASSERT_EQ(long_name.size(), 246u);
    const fs::path file = t.path() / path_from_utf8(long_name);
    write_text(file, "old");
    OutputFile out;
    ASSERT_TRUE(out.open(file, ".part")) << "temporary too long";
    EXPECT_LE(utf8_of_path(out.temporary().filename()).size(), 255u);
    EXPECT_TRUE(is_valid_utf8(utf8_of_path(out.temporary().filename())));
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(read_text(file), "new");

    // What a run stopped by force left under such a name goes with the next clean-up.
    ASSERT_TRUE(out.open(file, ".part"));
    const fs::path left = out.temporary();
    out.discard();
    write_text(left, "left over");
    const fs::path listed = t.path() / "boot.img.0123abcd.part", stray = t.path() / "boot.img.89abcdef.part";
    write_text(listed, "wanted");
    write_text(stray, "left over");
    remove_left_temporaries(file, ".part");
    const std::string wanted[] = {"boot.img.0123abcd.part"};
    remove_left_temporaries(t.path() / "boot.img", ".part", wanted);
    EXPECT_EQ(names_in(t.path()), (std::set<std::string>{long_name, "boot.img.0123abcd.part"}));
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
