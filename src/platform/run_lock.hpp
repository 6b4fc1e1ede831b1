#pragma once
// A lock that one run of a command holds over what it writes (a folder, a payload image), so that
// a second run of the same kind stops at once instead of writing the same files at the same time.
// The lock lives in a file that is never deleted: deleting it would let a third run lock a new
// file while the second still holds the old one. The system lets go of it when the process ends,
// however it ends (SIGKILL and a crash included).
//
// The lock is a guard, never a reason to stop a run that would work without it: where none can
// be had (a folder we may not write, a file system without locks), the run goes on without one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace brenvik {

class RunLock {
public:
    RunLock() = default;
    RunLock(RunLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

    // Whether programs started from now on hold the lock too, until they end: for a child that may
    // outlive us and must finish its work before another run starts (an mtools call left running
    // by a killed boot-menu). Off when taken, so that a build step's daemon never keeps it. Unix
    // only: Windows ends the lock with the process that took it.
    void share_with_children(bool share);

    // Whether this holds a lock (a run that could not have one goes on with an empty RunLock).
    bool held() const { return handle_ != kNone; }

    // Takes the lock in `lock_file` without waiting. The file is opened for writing (created when
    // missing), else for reading only, which locks just as well: a lock file left by another user
    // still serves. Nothing when another process holds the lock; the OS's error text when the
    // file cannot be opened or the file system cannot lock it.
    static std::expected<std::optional<RunLock>, std::string> try_take(const std::filesystem::path& lock_file);

private:
    static constexpr long long kNone = -1;
    explicit RunLock(long long handle) : handle_(handle) {}
    long long handle_ = kNone;  // a file descriptor, or a HANDLE on Windows
};

// The lock file of `target`: the hidden file ".NAME.lock" beside it (NAME is the target's own
// name), so that it never shows up among the files of the folder it guards.
std::filesystem::path run_lock_file(const std::filesystem::path& target);

// Takes the lock of a run over `target` (a file or a folder). A lock held by another run gives
// "{} đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại" (the target). Where no lock can
// be had (the folder that would hold the lock file is missing or may not be written, the file
// cannot be opened, the file system has no locks), the run goes on without one after the line
// "! Không khoá được {}: {}; chạy tiếp không khoá" (the lock file, the OS's text): what the run
// then cannot write fails on that write, with its own error. Never creates a folder: callers
// take the lock once the folder it lies in is there.
std::expected<RunLock, std::string> lock_for_run(const std::filesystem::path& target);

// The lock of a run over `target`, taken once the folder that holds its lock file is there: at the
// start of the run when earlier runs made it (`take_if_there`), so that a second run stops before
// it asks a server or a user for anything; else by the run itself once it has made that folder,
// before its first write (`take`). It is tried once: a lock that could not be had is not asked
// for again, and taking it again once held does nothing.
class PendingRunLock {
public:
    explicit PendingRunLock(std::filesystem::path target) : target_(std::move(target)) {}

    // Takes the lock when the folder of the lock file exists; otherwise leaves it to `take`.
    std::expected<void, std::string> take_if_there();
    // Takes the lock (lock_for_run), unless it was tried before.
    std::expected<void, std::string> take();
    bool held() const { return lock_.held(); }

private:
    std::filesystem::path target_;
    RunLock lock_;
    bool tried_ = false;
};

}  // namespace brenvik
