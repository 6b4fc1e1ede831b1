// The support files of the built-in device: the patch-folder rule, and writing and applying the
// real patches to real git checkouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "engine/helpers.hpp"
#include "platform/process.hpp"

#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"

namespace fs = std::filesystem;
using namespace brenvik;
using namespace brenvik::test;

namespace {

// The identity is passed with -c so commits work without any user git config. A failed
// run_captured is thrown as runtime_error, which stops the fixture at its first broken git call.
CapturedOutput git(const fs::path& folder, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-C", folder.string(), "-c", "user.name=Test", "-c", "user.email=test@example.org"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    auto r = run_captured(spec);
    if (!r) throw std::runtime_error(r.error());
    return *r;
}

// A checkout with one committed file, standing in for a cloned repository.
void make_repo(const fs::path& folder) {
    // Init, one file and one commit give the checkout a HEAD and a clean status for the patches to
    // apply on.
    fs::create_directories(folder);
    git(folder, {"init", "-q"});
    write_text(folder / "README", "upstream\n");
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "upstream"});
}

// Porcelain status is empty only when nothing is changed or untracked.
std::string git_status(const fs::path& folder) { return git(folder, {"status", "--porcelain"}).out; }

// Every repository folder the built-in device's patches name.
const char* kRepos[] = {"Tolvex",
                        "Tolvex-sheng",
                        "uefi-sheng",
                        "Tolvex-sheng/drivers/ShengUfs",
                        "Tolvex/drivers/Adreno740",
                        "Tolvex/drivers/RamBlock",
                        "Tolvex/kits/XnuPrelink"};

}  // namespace

// "patches/<name>.patch" maps to a folder by reading each "__" as "/" from left to right, so "___"
// becomes "/_". Anything outside "patches/" or without the ".patch" ending gives nothing, and an
// empty name gives the device folder itself.
TEST(PatchRepository, FolderRule) {
    struct Case {
        const char* path;
        std::optional<std::string> repo;
    };
    const Case cases[] = {
        {"patches/Tolvex.patch", "Tolvex"},
        {"patches/Tolvex__kits__XnuPrelink.patch", "Tolvex/kits/XnuPrelink"},
        {"patches/a___b.patch", "a/_b"},
        {"patches/.patch", ""},  // 14 bytes: the device folder itself
        {"sheng.py", std::nullopt},
        {"patches/x.diff", std::nullopt},
        {"patches.patch", std::nullopt},
        {"other/x.patch", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = patch_repository(c.path);
        ASSERT_EQ(got.has_value(), c.repo.has_value()) << c.path;
        if (got) EXPECT_EQ(got->generic_string(), *c.repo) << c.path;
    }
}

// There are eight rows for "sheng": the script first, then seven patches whose repository folders,
// in row order, are exactly kRepos.
TEST(HelperFiles, TableOfTheBuiltInDevice) {
    auto rows = helper_files();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].path, "sheng.py");
    for (const auto& row : rows) {
        EXPECT_EQ(row.device, "sheng");
        EXPECT_FALSE(row.text.empty()) << row.path;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_TRUE(patch_repository(rows[i].path)) << rows[i].path;
        EXPECT_EQ(patch_repository(rows[i].path)->generic_string(), kRepos[i - 1]);
        EXPECT_TRUE(rows[i].text.starts_with("From ")) << rows[i].path;  // git format-patch output
    }
}

TEST(WriteEngineHelpers, WritesAppliesOnceAndSkipsMissingRepositories) {
    SKIP_ON_WINDOWS("git repositories in the fixture");
    TempDir s;
    const fs::path dev = s.path() / "sheng";
    for (const char* r : kRepos)
        if (std::string(r) != "uefi-sheng") make_repo(dev / r);  // uefi-sheng not cloned yet

    testing::internal::CaptureStdout();
    auto first = write_engine_helpers(dev, "sheng");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first) << first.error();
    // The six present repositories are reported in row order; the missing one is passed over
    // without a line.
    EXPECT_EQ(out,
              "✓ đã áp bản vá patches/Tolvex.patch\n"
              "✓ đã áp bản vá patches/Tolvex-sheng.patch\n"
              "✓ đã áp bản vá patches/Tolvex-sheng__drivers__ShengUfs.patch\n"
              "✓ đã áp bản vá patches/Tolvex__drivers__Adreno740.patch\n"
              "✓ đã áp bản vá patches/Tolvex__drivers__RamBlock.patch\n"
              "✓ đã áp bản vá patches/Tolvex__kits__XnuPrelink.patch\n");
    // Every row, the unapplied patch included, is written under dev/brenvik at its own relative
    // path.
    for (const auto& row : helper_files())
        EXPECT_EQ(read_text(dev / "brenvik" / fs::path(std::string(row.path))), row.text) << row.path;
    // Files added by the patches exist in their checkouts, so the patches were applied and not
    // only stored.
    EXPECT_TRUE(fs::exists(dev / "Tolvex" / "devices" / "sheng" / "board.toml"));
    EXPECT_TRUE(fs::exists(dev / "Tolvex" / "kits" / "XnuPrelink" / "brenvik" / "sheng.toml"));
    // A repository that is not there is never created.
    EXPECT_FALSE(fs::exists(dev / "uefi-sheng"));

    // A changed support file on disk is put back; applied patches are recognised and left alone.
    write_text(dev / "brenvik" / "sheng.py", "edited");
    testing::internal::CaptureStdout();
    auto again = write_engine_helpers(dev, "sheng");
    // The second run prints nothing: patches already applied are recognised instead of being
    // applied again or failing as conflicts.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(again) << again.error();
    // The edited script is rewritten with the table's text.
    EXPECT_EQ(read_text(dev / "brenvik" / "sheng.py"), helper_files()[0].text);

    // Cloned later: applied on the next call.
    make_repo(dev / "uefi-sheng");
    testing::internal::CaptureStdout();
    auto late = write_engine_helpers(dev, "sheng");
    // Only the newly cloned repository's patch is applied and reported.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "✓ đã áp bản vá patches/uefi-sheng.patch\n");
    ASSERT_TRUE(late) << late.error();
    EXPECT_TRUE(fs::exists(dev / "uefi-sheng" / "Brenvik" / "Sheng.dsc.inc"));
}

// Only "sheng" has rows: another device gets no support folder, and its checkout keeps a clean
// status.
TEST(WriteEngineHelpers, OtherDevicesGetNothing) {
    SKIP_ON_WINDOWS("git repositories in the fixture");
    TempDir s;
    make_repo(s.path() / "other" / "Tolvex");
    testing::internal::CaptureStdout();
    auto r = write_engine_helpers(s.path() / "other", "other");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(s.path() / "other" / "brenvik"));
    EXPECT_EQ(git_status(s.path() / "other" / "Tolvex"), "");
    // Matching is exact.
    auto upper = write_engine_helpers(s.path() / "other", "Sheng");
    ASSERT_TRUE(upper);
    EXPECT_FALSE(fs::exists(s.path() / "other" / "brenvik"));
}

TEST(WriteEngineHelpers, ConflictStopsAndLeavesTheCheckoutAsItWas) {
    SKIP_ON_WINDOWS("git repositories in the fixture");
    TempDir s;
    const fs::path dev = s.path() / "sheng";
    // All seven repositories exist here, so Tolvex is applied before Tolvex-sheng fails.
    for (const char* r : kRepos) make_repo(dev / r);
    // Local work in Tolvex-sheng that clashes with the patch's new file.
    write_text(dev / "Tolvex-sheng" / "brenvik" / "partitions.toml", "mine\n");
    // The status taken before the run shows the failed apply leaves nothing half done.
    const std::string before = git_status(dev / "Tolvex-sheng");

    testing::internal::CaptureStdout();
    auto r = write_engine_helpers(dev, "sheng");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "✓ đã áp bản vá patches/Tolvex.patch\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Không áp được bản vá patches/Tolvex-sheng.patch vào " + (dev / "Tolvex-sheng").string() +
                             " (mã nguồn đã bị sửa khác?)");
    // The failing patch adds none of its files and leaves the clashing local file as it was.
    EXPECT_EQ(git_status(dev / "Tolvex-sheng"), before);
    EXPECT_FALSE(fs::exists(dev / "Tolvex-sheng" / "brenvik" / "package.env"));
    EXPECT_EQ(read_text(dev / "Tolvex-sheng" / "brenvik" / "partitions.toml"), "mine\n");
    // Rows after the failing one are not written.
    EXPECT_TRUE(fs::exists(dev / "brenvik" / "patches" / "Tolvex-sheng.patch"));
    EXPECT_FALSE(fs::exists(dev / "brenvik" / "patches" / "uefi-sheng.patch"));
}

// Write failures come back as text. A folder that cannot be made gives the system message alone,
// while a file that cannot be written gives the path followed by the system message.
TEST(WriteEngineHelpers, SupportFilesThatCannotBeWritten) {
    SKIP_ON_WINDOWS("the Unix error wording");
    TempDir s;
    // The support folder's place is taken by a file: the folder cannot be made.
    write_text(s.path() / "a" / "brenvik", "a file where the folder goes");
    auto no_folder = write_engine_helpers(s.path() / "a", "sheng");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Not a directory");
    // A folder where the script goes: the write is refused.
    fs::create_directories(s.path() / "b" / "brenvik" / "sheng.py");
    auto no_write = write_engine_helpers(s.path() / "b", "sheng");
    ASSERT_FALSE(no_write);
    EXPECT_EQ(no_write.error(),
              "Không ghi được " + (s.path() / "b" / "brenvik" / "sheng.py").string() + ": Is a directory");
}

// The system message is kept whole after the git wording.
TEST(GitSpawnErrorText, Wording) {
    EXPECT_EQ(git_spawn_error_text("No such file or directory"), "Không chạy được git: No such file or directory");
}
