#pragma once
// The device watcher: what is connected right now, found with adb and fastboot every 1.5 seconds
// (never while a console task runs), published to the window only when it changed.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/task.hpp"
#include "gui/ui_context.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

// 0 locked, 1 unlocked, 2 undetermined.
enum class BootloaderLock : std::uint8_t { Locked = 0, Unlocked = 1, Undetermined = 2 };

struct AdbDeviceFacts {
    std::string serial;
    std::string codename;  // ro.product.device
    std::string name;      // brand and model
    std::string android;   // ro.build.version.release
    BootloaderLock lock = BootloaderLock::Undetermined;
    friend bool operator==(const AdbDeviceFacts&, const AdbDeviceFacts&) = default;
};

namespace watch {
struct NoDevice {
    friend bool operator==(const NoDevice&, const NoDevice&) = default;
};
struct ToolError {
    std::string text;
    friend bool operator==(const ToolError&, const ToolError&) = default;
};
struct Unauthorized {
    std::string serial;
    friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};
struct NotReady {
    std::string text;
    friend bool operator==(const NotReady&, const NotReady&) = default;
};
struct Fastboot {
    std::string serial;
    std::string product;
    friend bool operator==(const Fastboot&, const Fastboot&) = default;
};
}  // namespace watch

// The connected-device snapshot.
using DeviceWatch =
    std::variant<watch::NoDevice, watch::ToolError, watch::Unauthorized, watch::NotReady, AdbDeviceFacts, watch::Fastboot>;

struct SharedDeviceWatch {
    std::mutex mutex;
    DeviceWatch value = watch::NoDevice{};
};
using DeviceWatchHandle = std::shared_ptr<SharedDeviceWatch>;

// One line of a device listing.
struct WatchListEntry {
    std::string serial;
    std::string state;
};

// The read-only tool queries the watcher makes.
struct WatchTools {
    // `adb devices`, parsed; the error is adb's start-failure text.
    std::function<std::expected<std::vector<WatchListEntry>, std::string>()> adb_devices;
    // One property of an Android device; nothing when absent or when the query failed.
    std::function<std::optional<std::string>(const std::string& serial, const std::string& name)> adb_getprop;
    // Serials listed by `fastboot devices`; the error is fastboot's start-failure text.
    std::function<std::expected<std::vector<std::string>, std::string>()> fastboot_devices;
    // The `getvar product` answer; nothing when there is none or the query failed.
    std::function<std::optional<std::string>(const std::string& serial)> fastboot_product;
};

// What the watcher remembers across cycles.
struct WatchCaches {
    std::optional<AdbDeviceFacts> facts;                           // keyed by its serial
    std::optional<std::pair<std::string, std::string>> product;    // fastboot serial, product
};

// The lock state from ro.boot.flash.locked and ro.boot.verifiedbootstate.
BootloaderLock bootloader_lock(const std::string& flash_locked, const std::string& verified_boot_state);

// One probe: adb first (only its first device counts), fastboot when adb shows nothing.
DeviceWatch probe_device(const WatchTools& tools, WatchCaches& caches);

// Stores the snapshot and asks for a repaint, only when it differs from the stored one.
bool publish_device_watch(SharedDeviceWatch& shared, DeviceWatch snapshot, UiContext& ui);

// One cycle without its sleep: skipped (false) while a task runs, else probe and publish.
bool device_watch_cycle(TaskSlot& slot, SharedDeviceWatch& shared, UiContext& ui, const WatchTools& tools,
                        WatchCaches& caches);

// The watcher thread's body: a cycle, then 1.5 seconds of sleep, for the window's whole life.
[[noreturn]] void device_watch_worker(TaskSlotHandle slot, DeviceWatchHandle shared, UiHandle ui, WatchTools tools);

struct DeviceMatch {
    bool found = false;
    std::size_t profile = 0;  // meaningful when found
    std::string device_code;
    BootloaderLock lock = BootloaderLock::Undetermined;
    friend bool operator==(const DeviceMatch&, const DeviceMatch&) = default;
};

// The first profile whose fastboot_products holds the device's code; nothing when no adb or
// fastboot device is connected.
std::optional<DeviceMatch> match_connected_device(const std::vector<Device>& profiles, const DeviceWatch& snapshot);

}  // namespace brenvik::gui
