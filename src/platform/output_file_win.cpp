#include "platform/output_file.hpp"

#include <fcntl.h>
#include <io.h>

#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) _close(fd_);
}

// The file is opened without following a link at its place: a reparse point there (a symbolic
// link or junction someone left) is refused instead of written through.
std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        std::string e = last_error_text();
        CloseHandle(h);
        return std::unexpected(e);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(h);
        return std::unexpected(windows_error_text(ERROR_CANT_ACCESS_FILE));
    }
    if (!SetEndOfFile(h)) {
        std::string e = last_error_text();
        CloseHandle(h);
        return std::unexpected(e);
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd_ < 0) {
        CloseHandle(h);
        return std::unexpected(windows_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    return {};
}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle_of(fd_), data, piece, &wrote, nullptr)) return std::unexpected(last_error_text());
        data += wrote;
        size -= wrote;
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0) return std::unexpected(last_error_text());
    return {};
}

}  // namespace brenvik
