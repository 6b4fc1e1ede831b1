#include "platform/run_lock.hpp"

#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

HANDLE as_handle(long long handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

}  // namespace

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

RunLock::~RunLock() {
    if (handle_ != kNone) CloseHandle(as_handle(handle_));
}

// Windows ends a byte-range lock with the process that took it, so no child can keep it.
void RunLock::share_with_children(bool) {}

std::expected<std::optional<RunLock>, std::string> RunLock::try_take(const std::filesystem::path& lock_file) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring path = file_api_path(lock_file);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A lock file we may only read (another user's, a read-only folder) locks just as well.
        const DWORD not_writable = GetLastError();
        h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::unexpected(windows_error_text(not_writable));
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<RunLock>();
        return std::unexpected(windows_error_text(err));
    }
    return std::optional<RunLock>(RunLock(static_cast<long long>(reinterpret_cast<intptr_t>(h))));
}

}  // namespace brenvik
