#include "platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows_text.hpp"

namespace brenvik {

void open_in_browser(const std::string& url) {
    // The shell hands the address to the default browser and returns without waiting for it.
    ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace brenvik
