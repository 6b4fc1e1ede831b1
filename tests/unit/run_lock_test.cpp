// The lock one run holds over what it writes, with real files and real child processes.
#include <gtest/gtest.h>

#include <algorithm>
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
    fs::create_directories(d / "Engine/dev");
    {
        auto first = lock_for_run(images);
        ASSERT_TRUE(first) << first.error();
        EXPECT_TRUE(first->held());
        // A hidden file beside the folder; the folder itself is not made.
        EXPECT_TRUE(fs::is_regular_file(d / "Engine/dev/.images.lock"));
        EXPECT_FALSE(fs::exists(images));

        auto second = lock_for_run(images);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), images.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại");
        // Another target beside it is not held.
        EXPECT_TRUE(lock_for_run(d / "Engine/dev/release"));
    }
    EXPECT_TRUE(lock_for_run(images));
    // The lock file is never deleted: a run that still held the old file would not exclude a new one.
    EXPECT_TRUE(fs::is_regular_file(d / "Engine/dev/.images.lock"));
}

// Where no lock file can be made, the run goes on without a lock after one line that says so, and
// no folder is made for it.
TEST(RunLock, WithoutALockFileTheRunGoesOnAfterOneLine) {
    test::TempDir d;
    std::ofstream(d / "file") << "a file where a folder should be";
    for (const fs::path& target : {d / "missing/dev", d / "file/dev"}) {
        SCOPED_TRACE(target.string());
        ::testing::internal::CaptureStdout();
        auto lock = lock_for_run(target);
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_FALSE(lock->held());
        const std::string start = "! Không khoá được " + run_lock_file(target).string() + ": ";
        EXPECT_TRUE(said.starts_with(start) && said.ends_with("; chạy tiếp không khoá\n") &&
                    said.find('\n') == said.size() - 1)
            << said;
        EXPECT_EQ(said.find("Không ghi được"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(d / "missing"));
}

// Taken at the start only where the lock file's folder is there already; else at the run's first
// write, once it made the folder. Tried once: never a second line, never a lock taken twice.
TEST(RunLock, APendingLockIsTakenOnceTheFolderIsThere) {
    test::TempDir d;
    const fs::path images = d / "Engine/dev/images";
    PendingRunLock lock(images);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(lock.take_if_there());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(fs::exists(d / "Engine"));

    fs::create_directories(images);
    ASSERT_TRUE(lock.take());
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(free_now(images));
    ASSERT_TRUE(lock.take());
    ASSERT_TRUE(lock.take_if_there());
    EXPECT_TRUE(lock.held());

    PendingRunLock nowhere(d / "missing/dev");
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(nowhere.take());
    ASSERT_TRUE(nowhere.take());
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    // A second run finds the folder and stops at the start.
    PendingRunLock second(images);
    auto refused = second.take_if_there();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), images.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại");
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
