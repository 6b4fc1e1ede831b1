#pragma once
// Windows only: the host speaks UTF-16, the program UTF-8. Used by the *_win.cpp files.
#include <windows.h>

#include <string>
#include <string_view>

namespace brenvik {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The system's text for an error code, or "Windows error N" when it has none. `module` names a
// DLL whose message table holds the code (WinHTTP keeps its own).
std::string windows_error_text(DWORD code, const wchar_t* module = nullptr);
inline std::string last_error_text() { return windows_error_text(GetLastError()); }

}  // namespace brenvik
