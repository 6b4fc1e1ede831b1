#include "platform/output_file.hpp"

#include <fcntl.h>
#include <io.h>

#include <utility>

#include "platform/files.hpp"
#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The outcome of a create call that set the last error on failure.
TemporaryAttempt attempt(bool made) {
    if (made) return {.made = true};
    const DWORD e = GetLastError();
    return {.taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS, .error = windows_error_text(e)};
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path, std::string_view suffix) {
    discard();
    HANDLE h = INVALID_HANDLE_VALUE;
    auto temporary = create_beside(path, suffix, [&](const std::filesystem::path& name) {
        h = CreateFileW(file_api_path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return attempt(h != INVALID_HANDLE_VALUE);
    });
    if (!temporary) return std::unexpected(temporary.error());
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd_ < 0) {
        CloseHandle(h);
        DeleteFileW(file_api_path(*temporary).c_str());
        return std::unexpected(windows_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    final_ = path;
    temporary_ = std::move(*temporary);
    return {};
}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle_of(fd_), data, piece, &wrote, nullptr)) return std::unexpected(last_error_text());
        if (wrote == 0) return std::unexpected(windows_error_text(ERROR_DISK_FULL));
        data += wrote;
        size -= wrote;
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    const bool flushed = FlushFileBuffers(handle_of(fd));
    const DWORD flush_error = GetLastError();
    if (_close(fd) != 0 && flushed) return std::unexpected(last_error_text());
    if (!flushed) return std::unexpected(windows_error_text(flush_error));
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) _close(std::exchange(fd_, -1));
    if (!temporary_.empty()) DeleteFileW(file_api_path(temporary_).c_str());
    temporary_.clear();
}

std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    const std::wstring from = file_api_path(source);
    auto temporary = create_beside(dest, ".tmp", [&](const std::filesystem::path& name) {
        return attempt(CreateHardLinkW(file_api_path(name).c_str(), from.c_str(), nullptr));
    });
    if (!temporary) return std::unexpected(temporary.error());
    if (auto moved = replace_file(*temporary, dest); !moved) {
        (void)remove_file(*temporary);  // shares the source's read-only mark, if any
        return moved;
    }
    return {};
}

std::expected<void, std::string> copy_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    HANDLE in = CreateFileW(file_api_path(source).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return std::unexpected(not_read_text(source, last_error_text()));
    auto copied = copy_pieces(source, dest, [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
        DWORD got = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return std::unexpected(last_error_text());
        return got;
    });
    CloseHandle(in);
    return copied;
}

}  // namespace brenvik
