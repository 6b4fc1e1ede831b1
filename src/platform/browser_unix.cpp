#include "platform/browser.hpp"

#include <thread>

#include "platform/process.hpp"

namespace brenvik {

void open_in_browser(const std::string& url) {
    // The opener may wait for the browser; it is waited for off the caller's thread so that it is
    // reaped without blocking the window.
    std::thread([url] { (void)run_captured(ProcessSpec{"xdg-open", {url}}); }).detach();
}

}  // namespace brenvik
