#pragma once
// A lock that one run of a command holds over what it writes (a folder, a payload image), so that
// a second run of the same kind stops at once instead of writing the same files at the same time.
// The lock lives in a file that is never deleted: deleting it would let a third run lock a new
// file while the second still holds the old one. The system lets go of it when the process ends,
// however it ends (SIGKILL and a crash included).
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

    // Takes the lock in `lock_file` (created when missing) without waiting. Nothing when another
    // process holds it; the OS's error text when the file cannot be opened.
    static std::expected<std::optional<RunLock>, std::string> try_take(const std::filesystem::path& lock_file);

private:
    static constexpr long long kNone = -1;
    explicit RunLock(long long handle) : handle_(handle) {}
    long long handle_ = kNone;  // a file descriptor, or a HANDLE on Windows
};

// The lock file of `target`: the hidden file ".NAME.lock" beside it (NAME is the target's own
// name), so that it never shows up among the files of the folder it guards.
std::filesystem::path run_lock_file(const std::filesystem::path& target);

// Takes the lock of a run over `target` (a file or a folder), creating the folder that holds the
// lock file when missing. A lock held by another run gives
// "{} đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại" (the target);
// a lock file that cannot be made, "Không ghi được {}: {}" (the lock file, the OS's text).
std::expected<RunLock, std::string> lock_for_run(const std::filesystem::path& target);

}  // namespace brenvik
