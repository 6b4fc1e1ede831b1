/*
 * Does the same work on Windows through Win32. The temporary is created with CREATE_NEW and
 * wrapped in a C runtime descriptor, so fd_ serves both builds. Only the read-only attribute
 * carries over: set_mode records it, and finish_mode puts it on final_ after the file is in place.
 * close flushes with FlushFileBuffers, and flush_together closes each file in turn. Every path
 * goes through file_api_path before reaching the API.
 */
#include "platform/output_file.hpp"

#include <fcntl.h>
#include <io.h>

#include <utility>

#include "platform/files.hpp"
#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

// The handle stays owned by the descriptor, and _close releases both.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The outcome of a create call that set the last error on failure.
TemporaryAttempt attempt(bool made) {
    if (made) return {.made = true};
    const DWORD e = GetLastError();
    // Either code counts as a name already in use.
    return {.taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS, .error = windows_error_text(e)};
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

std::optional<FileMode> mode_of(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(file_api_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    // bits holds the attribute flags, not Unix permissions; owner and group keep their defaults.
    return FileMode{.bits = attributes};
}

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path, std::string_view suffix,
                                                  Existing existing) {
    discard();
    auto final = existing == Existing::keep ? link_target(path) : path;
    HANDLE h = INVALID_HANDLE_VALUE;
    auto temporary = create_beside(final, suffix, [&](const std::filesystem::path& name) {
        // CREATE_NEW fails on an existing name, and FILE_FLAG_OPEN_REPARSE_POINT opens a reparse
        // point itself, not what it points to. FILE_SHARE_READ lets others read while the file is
        // open, but not write or delete it.
        h = CreateFileW(file_api_path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return attempt(h != INVALID_HANDLE_VALUE);
    });
    if (!temporary) return std::unexpected(temporary.error());
    // On success, the descriptor owns h. On failure, h is still this code's to close, and the new
    // temporary is deleted by hand.
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd_ < 0) {
        CloseHandle(h);
        DeleteFileW(file_api_path(*temporary).c_str());
        return std::unexpected(windows_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    written_ = started_ = 0;
    final_ = std::move(final);
    temporary_ = std::move(*temporary);
    // read_only_ is reset so that a mark from an earlier file does not carry over.
    read_only_ = keep_if_unplaced_ = false;
    if (existing == Existing::keep)
        if (auto mode = mode_of(final_)) set_mode(*mode, true);
    return {};
}

// The read-only mark is the part of the mode that Windows has; it goes on the final file only
// after the rename, since the temporary must stay removable.
void OutputFile::set_mode(const FileMode& mode, bool) { read_only_ = (mode.bits & FILE_ATTRIBUTE_READONLY) != 0; }

// This must run after the file has reached final_, since it sets the attribute on that name.
void OutputFile::finish_mode() {
    if (!read_only_) return;
    const std::wstring name = file_api_path(final_);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // The read-only flag is added to the attributes already there; a failure is ignored.
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD length, so data goes in pieces of at most 2^30 bytes. For
        // example, 3.5 GiB takes at least four calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle_of(fd_), data, piece, &wrote, nullptr)) return std::unexpected(last_error_text());
        // A write that makes no progress is reported as a full disk rather than looped on.
        if (wrote == 0) return std::unexpected(windows_error_text(ERROR_DISK_FULL));
        data += wrote;
        size -= wrote;
        // No write-back is started here, so started_ stays 0.
        written_ += wrote;
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    // The flush's error is saved before _close can replace the last error.
    const bool flushed = FlushFileBuffers(handle_of(fd));
    const DWORD flush_error = GetLastError();
    // As on Unix, a close error counts only when the flush succeeded.
    if (_close(fd) != 0 && flushed) return std::unexpected(last_error_text());
    if (!flushed) return std::unexpected(windows_error_text(flush_error));
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) _close(std::exchange(fd_, -1));
    if (!temporary_.empty()) DeleteFileW(file_api_path(temporary_).c_str());
    temporary_.clear();
}

// The loop stops at the first failure and reports its index; the later files stay open.
std::expected<void, OutputFile::FlushFailure> OutputFile::flush_together(std::span<OutputFile* const> files) {
    // Windows has no flush of a whole volume short of an administrator's: one file at a time.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (auto closed = files[i]->close(); !closed) return std::unexpected(FlushFailure{i, closed.error()});
    return {};
}

std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    // The source is converted once, outside the lambda that create_beside may call for several
    // names.
    const std::wstring from = file_api_path(source);
    const auto target = link_target(dest);
    auto temporary = create_beside(target, ".tmp", [&](const std::filesystem::path& name) {
        // CreateHardLinkW fails on an existing name, which attempt reports as taken.
        return attempt(CreateHardLinkW(file_api_path(name).c_str(), from.c_str(), nullptr));
    });
    if (!temporary) return std::unexpected(temporary.error());
    if (auto moved = replace_file(*temporary, target); !moved) {
        (void)remove_file(*temporary);  // shares the source's read-only mark, if any
        return moved;
    }
    return {};
}

std::expected<void, std::string> copy_into(const std::filesystem::path& source, const std::filesystem::path& dest,
                                           OutputFile& out, const SeePiece& seen) {
    // The sharing flags let other programs keep writing, renaming or deleting the source while it
    // is copied. The sequential-scan flag tells the cache how the file will be read.
    HANDLE in = CreateFileW(file_api_path(source).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return std::unexpected(not_read_text(source, last_error_text()));
    auto copied = copy_pieces(
        source, dest,
        [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
            DWORD got = 0;
            if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
                return std::unexpected(last_error_text());
            // At end of file, ReadFile succeeds with got 0, which copy_pieces receives as 0.
            return got;
        },
        out, seen);
    // The input handle is closed whether the copy succeeded or not.
    CloseHandle(in);
    return copied;
}

}  // namespace brenvik
