/*
 * Finds the running executable on Windows with a buffer that grows until the name fits, and
 * converts between UTF-8 text and native wide paths.
 */
#include "platform/paths.hpp"

#include <algorithm>

#include "platform/windows_text.hpp"

namespace brenvik {

std::expected<std::filesystem::path, std::string> current_exe_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(last_error_text());
        // A count equal to the buffer size means the name was cut short. The buffer then doubles,
        // 260, 520, 1040, and so on, and the call is tried again.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);  // cut short: long paths reach 32767 characters
    }
}

std::filesystem::path path_from_utf8(std::string_view text) {
    std::wstring wide = to_wide(text);
    // Changing every separator to a backslash makes a path built from mixed text show one kind of
    // separator.
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return std::filesystem::path(std::move(wide));
}

std::string utf8_of_path(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::optional<std::filesystem::path> current_exe() {
    auto p = current_exe_path();
    if (!p) return std::nullopt;
    return *p;
}

}  // namespace brenvik
