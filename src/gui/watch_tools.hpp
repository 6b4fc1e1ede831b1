#pragma once
#include "gui/device_watch.hpp"

namespace brenvik::gui {

// The watcher's queries through the adb/fastboot tool layer.
WatchTools real_watch_tools();

}  // namespace brenvik::gui
