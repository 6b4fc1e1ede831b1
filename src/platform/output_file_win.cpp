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

// The rename that puts a finished file in place; written through, so it is on disk on return.
bool move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = file_api_path(from), target = file_api_path(to);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(source.c_str(), target.c_str(), flags)) return true;
    // A file marked read-only (a link a release made to a read-only build file) is not replaced;
    // it is removed first, its mark left on its other links.
    const DWORD e = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (e != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) || !remove_file(to)) {
        SetLastError(e);
        return false;
    }
    return MoveFileExW(source.c_str(), target.c_str(), flags);
}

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

std::expected<void, std::string> OutputFile::commit() {
    auto done = close();
    if (done && !move_over(temporary_, final_)) done = std::unexpected(last_error_text());
    if (!done) {
        discard();
        return done;
    }
    temporary_.clear();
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
    if (!move_over(*temporary, dest)) {
        const DWORD e = GetLastError();
        (void)remove_file(*temporary);  // shares the source's read-only mark, if any
        return std::unexpected(windows_error_text(e));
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
