/*
 * Makes Windows paths usable past MAX_PATH. file_api_path makes a path full with GetFullPathNameW,
 * growing its buffer until the result fits. extended_length_path then prefixes long drive or UNC
 * paths.
 */
#include "platform/long_path_win.hpp"

#include <windows.h>

namespace brenvik {

std::wstring extended_length_path(std::wstring_view full) {
    if (full.size() < kLongPathFrom || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return std::wstring(full);
    // "\\server\share\x" becomes "\\?\UNC\server\share\x": the two leading backslashes are
    // replaced by the prefix.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
    const bool drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\' &&
                       ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z'));
    if (drive) return L"\\\\?\\" + std::wstring(full);
    return std::wstring(full);
}

std::wstring file_api_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.empty() || given.starts_with(L"\\\\?\\")) return given;
    std::wstring full(given.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // If the system cannot make the path full, the path is used as given.
        if (n == 0) return given;
        // A result shorter than the buffer is the path's length. Otherwise it is the size needed,
        // and the buffer is grown to it for another call.
        if (n < full.size()) {
            full.resize(n);
            return extended_length_path(full);
        }
        full.resize(n);
    }
}

}  // namespace brenvik
