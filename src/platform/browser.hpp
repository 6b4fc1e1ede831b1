#pragma once
// Opening a web address in the system's browser.
#include <string>

namespace brenvik {

// Opens a web address with the system's browser and returns at once; a failure to start the
// opener goes unreported, as the window's links have nowhere to say it.
void open_in_browser(const std::string& url);

}  // namespace brenvik
