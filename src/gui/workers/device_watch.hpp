#pragma once
// The device watcher: what is connected right now, probed with adb and fastboot every 1.5 seconds
// (never while a console task runs), published to the window only when it changed.
#include <memory>
#include <mutex>

#include "device/probe.hpp"
#include "gui/toolkit/ui_context.hpp"
#include "gui/workers/task.hpp"

namespace brenvik::gui {

struct SharedDeviceWatch {
    std::mutex mutex;
    DeviceWatch value = watch::NoDevice{};
};
using DeviceWatchHandle = std::shared_ptr<SharedDeviceWatch>;

// Stores the snapshot and asks for a repaint, only when it differs from the stored one.
bool publish_device_watch(SharedDeviceWatch& shared, DeviceWatch snapshot, UiContext& ui);

// One cycle without its sleep: skipped (false) while a task runs, else probe and publish.
bool device_watch_cycle(TaskSlot& slot, SharedDeviceWatch& shared, UiContext& ui, const WatchTools& tools,
                        WatchCaches& caches);

// The watcher thread's body: a cycle, then 1.5 seconds of sleep, for the window's whole life.
[[noreturn]] void device_watch_worker(TaskSlotHandle slot, DeviceWatchHandle shared, UiHandle ui, WatchTools tools);

}  // namespace brenvik::gui
