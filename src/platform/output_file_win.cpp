#include "platform/output_file.hpp"

#include <fcntl.h>
#include <io.h>

#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) _close(fd_);
}

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path) {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    // Whatever stands at the path (an old file, or a link or junction planted to send our bytes
    // elsewhere) is removed, never written through; the new file is created by us alone, so a
    // reparse point planted between the two steps makes the create fail instead.
    const std::wstring name = file_api_path(path);
    if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return std::unexpected(last_error_text());
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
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
