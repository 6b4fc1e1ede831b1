/*
 * Runs the device watcher: each cycle probes through the given tools unless a console task holds
 * the slot, then publishes under the shared lock, asking for a repaint only on change; the caches
 * live as long as the thread.
 */
#include "gui/workers/device_watch.hpp"

#include <chrono>
#include <thread>

namespace brenvik::gui {

bool publish_device_watch(SharedDeviceWatch& shared, DeviceWatch snapshot, UiContext& ui) {
    std::lock_guard lock(shared.mutex);
    // Equal snapshots return early, so an unchanged device costs no frame.
    if (shared.value == snapshot) return false;
    shared.value = std::move(snapshot);
    ui.request_repaint();
    return true;
}

bool device_watch_cycle(TaskSlot& slot, SharedDeviceWatch& shared, UiContext& ui, const WatchTools& tools,
                        WatchCaches& caches) {
    // While a console task runs it has the device and the tools to itself.
    if (task_running(slot)) return false;
    publish_device_watch(shared, probe_device(tools, caches), ui);
    return true;
}

void device_watch_worker(TaskSlotHandle slot, DeviceWatchHandle shared, UiHandle ui, WatchTools tools) {
    WatchCaches caches;
    for (;;) {
        device_watch_cycle(*slot, *shared, *ui, tools, caches);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
}

}  // namespace brenvik::gui
