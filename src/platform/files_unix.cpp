/*
 * POSIX file helpers read a whole file into a string, rename one file over another, remove a file,
 * and report a folder's name-length limit. Paths go to the system unchanged. Failures come back as
 * the system's error text rather than as exceptions.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik {

std::filesystem::path os_file_path(const std::filesystem::path& path) { return path; }

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::string out;
    struct stat st{};
    // The size only sizes the reservation. The loop reads until end of file, so a file that
    // changes size meanwhile is still read in full.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            int e = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(e)));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

std::size_t name_limit(const std::filesystem::path& folder) {
    // An empty path asks about the current folder. pathconf gives -1 on error or when there is no
    // limit, and 255 is used then.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// Counts bytes of the native form, not characters.
std::size_t name_length(const std::filesystem::path& name) { return name.native().size(); }

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

}  // namespace brenvik
