// The lock one run holds over what it writes, with real files and real child processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "platform/run_lock.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

// Whether another run could take the lock of `target` now (the attempt lets go at once).
bool free_now(const fs::path& target) {
    auto taken = RunLock::try_take(run_lock_file(target));
    EXPECT_TRUE(taken) << (taken ? "" : taken.error());
    return taken && taken->has_value();
}

}  // namespace

TEST(RunLock, ASecondRunIsRefusedUntilTheFirstLetsGo) {
    test::TempDir d;
    const fs::path images = d / "Engine/dev/images";
    {
        auto first = lock_for_run(images);
        ASSERT_TRUE(first) << first.error();
        // A hidden file beside the folder; the folder itself is not made.
        EXPECT_TRUE(fs::is_regular_file(d / "Engine/dev/.images.lock"));
        EXPECT_FALSE(fs::exists(images));

        auto second = lock_for_run(images);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), images.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại");
        // Another target beside it is not held.
        EXPECT_TRUE(lock_for_run(d / "Engine/dev/release/dev"));
    }
    EXPECT_TRUE(lock_for_run(images));
    // The lock file is never deleted: a run that still held the old file would not exclude a new one.
    EXPECT_TRUE(fs::is_regular_file(d / "Engine/dev/.images.lock"));
}

TEST(RunLock, ALockFileThatCannotBeMadeIsNamed) {
    test::TempDir d;
    std::ofstream(d / "Engine") << "a file where the engine folder should be";
    auto r = lock_for_run(d / "Engine/dev");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Không ghi được " + (d / "Engine" / ".dev.lock").string() + ": ")) << r.error();
}

TEST(RunLock, OnlyAChildStartedWhileSharedKeepsTheLockAfterUs) {
    SKIP_ON_WINDOWS("Windows ends a lock with the process that took it");
    test::TempDir d;
    const fs::path payload = d / "payload.img";
    auto lock = lock_for_run(payload);
    ASSERT_TRUE(lock) << lock.error();
    lock->share_with_children(true);
    auto sharing = Child::spawn({"sleep", {"30"}, {}, {}}, {.pipe_stdin = false, .pipe_stdout = false,
                                                              .pipe_stderr = false, .own_process_group = true});
    lock->share_with_children(false);
    auto other = Child::spawn({"sleep", {"30"}, {}, {}}, {.pipe_stdin = false, .pipe_stdout = false,
                                                            .pipe_stderr = false, .own_process_group = true});
    ASSERT_TRUE(sharing && other);
    *lock = RunLock();
    EXPECT_FALSE(free_now(payload));
    ASSERT_TRUE(sharing->kill_tree());
    sharing->wait();
    EXPECT_TRUE(free_now(payload));
    ASSERT_TRUE(other->kill_tree());
    other->wait();
}
