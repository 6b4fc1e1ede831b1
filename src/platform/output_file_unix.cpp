#include "platform/output_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/files.hpp"

namespace brenvik {
namespace {

std::string os_error(int e) { return std::string(std::strerror(e)); }

// The outcome of a create call that set errno on failure.
TemporaryAttempt attempt(bool made) {
    if (made) return {.made = true};
    return {.taken = errno == EEXIST, .error = os_error(errno)};
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path, std::string_view suffix) {
    discard();
    int fd = -1;
    auto temporary = create_beside(path, suffix, [&](const std::filesystem::path& name) {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return attempt(fd >= 0);
    });
    if (!temporary) return std::unexpected(temporary.error());
    fd_ = fd;
    written_ = started_ = 0;
    final_ = path;
    temporary_ = std::move(*temporary);
    return {};
}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return std::unexpected(os_error(ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    // A large file goes to disk while it is still being written, so that the flush at its end
    // waits for little more than its last piece: the write-back of what is there is started, and
    // not waited for, every few MiB.
    if (written_ - started_ >= kWriteBackStep) {
        (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    int synced = ::fsync(fd);
    const int sync_error = errno;
    if (::close(fd) != 0 && synced == 0) return std::unexpected(os_error(errno));
    if (synced != 0) return std::unexpected(os_error(sync_error));
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    auto temporary = create_beside(dest, ".tmp", [&](const std::filesystem::path& name) {
        return attempt(::link(source.c_str(), name.c_str()) == 0);
    });
    if (!temporary) return std::unexpected(temporary.error());
    if (auto moved = replace_file(*temporary, dest); !moved) {
        ::unlink(temporary->c_str());
        return moved;
    }
    return {};
}

std::expected<void, std::string> copy_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(not_read_text(source, os_error(errno)));
    auto copied = copy_pieces(source, dest, [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(os_error(errno));
        }
    });
    ::close(in);
    return copied;
}

}  // namespace brenvik
