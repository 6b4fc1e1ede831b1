#pragma once
// What is connected right now, as the window's device watcher sees it: one probe asks adb first
// (only its first device counts) and fastboot when adb shows nothing. The queries are read-only
// and replaceable, so the probe's decisions can be checked without a phone.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "device/tools.hpp"

namespace brenvik {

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

// The read-only tool queries a probe makes.
struct WatchTools {
    // `adb devices`, parsed; the error is adb's start-failure text.
    std::function<std::expected<std::vector<DeviceListEntry>, std::string>()> adb_devices;
    // One property of an Android device; nothing when absent or when the query failed.
    std::function<std::optional<std::string>(const std::string& serial, const std::string& name)> adb_getprop;
    // Serials listed by `fastboot devices`; the error is fastboot's start-failure text.
    std::function<std::expected<std::vector<std::string>, std::string>()> fastboot_devices;
    // The `getvar product` answer; nothing when there is none or the query failed.
    std::function<std::optional<std::string>(const std::string& serial)> fastboot_product;
};

// The queries through the adb/fastboot tool layer.
WatchTools real_watch_tools();

// What a watcher remembers across probes.
struct WatchCaches {
    std::optional<AdbDeviceFacts> facts;                           // keyed by its serial
    std::optional<std::pair<std::string, std::string>> product;    // fastboot serial, product
};

// The lock state from ro.boot.flash.locked and ro.boot.verifiedbootstate.
BootloaderLock bootloader_lock(const std::string& flash_locked, const std::string& verified_boot_state);

// One probe: adb first (only its first device counts), fastboot when adb shows nothing.
DeviceWatch probe_device(const WatchTools& tools, WatchCaches& caches);

}  // namespace brenvik
