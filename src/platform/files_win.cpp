#include "platform/files.hpp"

#include "platform/long_path_win.hpp"
#include "platform/windows_text.hpp"

namespace brenvik {
namespace {

// Windows 10 1809 and later; MinGW's headers name it only for a newer target than ours.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

}  // namespace

std::filesystem::path os_file_path(const std::filesystem::path& path) { return file_api_path(path); }

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h =
        CreateFileW(file_api_path(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::string out;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            std::string e = last_error_text();
            CloseHandle(h);
            return std::unexpected(e);
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(h);
    return out;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Written through, so that the new name is on disk on return.
    const std::wstring source = file_api_path(from), target = file_api_path(to);
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // A virus scanner, an indexer or the window may hold the old file open for a moment.
    const ULONGLONG give_up = GetTickCount64() + 5000;
    DWORD cleared = INVALID_FILE_ATTRIBUTES;  // the old file's attributes, when its read-only mark came off
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
        const DWORD e = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (e == ERROR_ACCESS_DENIED && !folder && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY) && cleared == INVALID_FILE_ATTRIBUTES) {
            // A read-only file is not replaced: the mark comes off (the writer puts it on the new
            // file), and comes back if the move still fails.
            DWORD plain = attributes & ~FILE_ATTRIBUTE_READONLY;
            if (SetFileAttributesW(target.c_str(), plain ? plain : FILE_ATTRIBUTE_NORMAL)) {
                cleared = attributes;
                continue;
            }
        }
        const bool held = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
        if (!held || folder || GetTickCount64() >= give_up) {
            if (cleared != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), cleared);
            return std::unexpected(windows_error_text(e));
        }
        Sleep(100);
    }
}

std::size_t name_limit(const std::filesystem::path&) { return 255; }

std::size_t name_length(const std::filesystem::path& name) { return name.native().size(); }

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(file_api_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
        return std::unexpected(windows_error_text(e));
    }
    // Current systems delete past the read-only mark, leaving it on the file's other links.
    FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
    bool deleted = SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex);
    DWORD error = GetLastError();
    if (!deleted) {
        // Elsewhere the mark has to go first; it comes back when the delete fails.
        FILE_BASIC_INFO basic{};
        const bool read_only = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                               (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
        if (read_only) {
            basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
        FILE_DISPOSITION_INFO plain{TRUE};
        deleted = SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain);
        error = GetLastError();
        if (!deleted && read_only) {
            basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
            SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
        }
    }
    CloseHandle(h);
    if (!deleted) return std::unexpected(windows_error_text(error));
    return {};
}

}  // namespace brenvik
