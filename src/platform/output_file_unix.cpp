#include "platform/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) ::close(fd_);
    // Whatever stands at the path (an old file, or a link planted to send our bytes elsewhere) is
    // removed, never written through; the new file is created by us alone, so a link planted
    // between the two steps makes the create fail instead.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(std::string(std::strerror(errno)));
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace brenvik
