/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, and turns Windows error codes
 * into trimmed UTF-8 message text.
 */
#include "platform/windows_text.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call, given no buffer, returns the length needed; the second fills a string of
    // exactly that size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string windows_error_text(DWORD code, const wchar_t* module) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE source = nullptr;
    if (module) {
        // GetModuleHandleW finds only an already loaded module; when it returns null, the lookup
        // uses the system table alone.
        source = GetModuleHandleW(module);
        if (source) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    const DWORD n = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    // Trimming removes the trailing line break that system messages usually carry; an empty result
    // falls back to the numbered text.
    if (n > 0 && buffer) text = std::string(trim(to_utf8(std::wstring_view(buffer, n))));
    if (buffer) LocalFree(buffer);
    if (text.empty()) text = fmt::format("Windows error {}", code);
    return text;
}

}  // namespace brenvik
