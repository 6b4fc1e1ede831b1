#include "platform/run_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brenvik {

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

RunLock::~RunLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

void RunLock::share_with_children(bool share) {
    if (handle_ == kNone) return;
    const int fd = static_cast<int>(handle_);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, share ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC);
}

std::expected<std::optional<RunLock>, std::string> RunLock::try_take(const std::filesystem::path& lock_file) {
    // flock, not fcntl locks: it belongs to the open file, so a child given the descriptor keeps
    // it after we are gone, and closing another descriptor of the same file does not drop it. It
    // takes a descriptor open for reading as well as one open for writing.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int not_writable = errno;
        fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(std::string(std::strerror(not_writable)));
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::optional<RunLock>();
        return std::unexpected(std::string(std::strerror(err)));
    }
    return std::optional<RunLock>(RunLock(fd));
}

}  // namespace brenvik
