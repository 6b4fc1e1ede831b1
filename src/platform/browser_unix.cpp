#include "platform/browser.hpp"

#include "platform/process.hpp"
#include "platform/threads.hpp"

namespace brenvik {

void open_in_browser(const std::string& url) {
    // The opener may wait for the browser; it is waited for off the caller's thread so that it is
    // reaped without blocking the window. Like an opener that fails, a thread that cannot start
    // leaves the page unopened, silently.
    (void)start_detached_thread([url] { (void)run_captured(ProcessSpec{"xdg-open", {url}}); });
}

}  // namespace brenvik
