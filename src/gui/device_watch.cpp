/*
 * Detects the connected phone through the adb and fastboot queries in WatchTools and publishes a
 * snapshot to the window. probe_device prefers adb's first listed device and reads its properties
 * once per serial, keeping them in WatchCaches. When adb lists nothing it falls back to fastboot,
 * and reports adb's failure only when fastboot also shows nothing. The worker loop runs
 * device_watch_cycle, which skips its turn while the task slot is busy. publish_device_watch
 * changes the shared value and asks for a repaint only when the snapshot differs, and
 * match_connected_device maps a snapshot to a profile by product code.
 */
#include "gui/device_watch.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik::gui {

BootloaderLock bootloader_lock(const std::string& flash_locked, const std::string& verified_boot_state) {
    // The unlocked checks come first, so "1" with "orange" gives Unlocked, while "" with "yellow"
    // gives Undetermined.
    if (flash_locked == "0") return BootloaderLock::Unlocked;
    if (verified_boot_state == "orange") return BootloaderLock::Unlocked;
    if (flash_locked == "1" || verified_boot_state == "green") return BootloaderLock::Locked;
    return BootloaderLock::Undetermined;
}

namespace {

AdbDeviceFacts read_facts(const WatchTools& tools, const std::string& serial) {
    // A missing or failed property reads as an empty string.
    auto prop = [&](const char* name) { return tools.adb_getprop(serial, name).value_or(""); };
    // The order of the reads is fixed: brand, model, lock flags, codename, Android version.
    std::string brand = prop("ro.product.brand");
    std::string model = prop("ro.product.model");
    std::string flash_locked = prop("ro.boot.flash.locked");
    std::string verified = prop("ro.boot.verifiedbootstate");
    AdbDeviceFacts facts;
    facts.serial = serial;
    facts.codename = prop("ro.product.device");
    facts.android = prop("ro.build.version.release");
    // trim drops the joining space when brand or model is empty, e.g. "" and "Pixel 7" give "Pixel
    // 7".
    facts.name = std::string(trim(fmt::format("{} {}", brand, model)));
    facts.lock = bootloader_lock(flash_locked, verified);
    return facts;
}

}  // namespace

DeviceWatch probe_device(const WatchTools& tools, WatchCaches& caches) {
    auto adb = tools.adb_devices();
    if (adb && !adb->empty()) {
        const auto& first = adb->front();
        if (first.state == "device") {
            // Properties are read once per serial; later cycles reuse them until another serial
            // appears or adb lists no device.
            if (!caches.facts || caches.facts->serial != first.serial) caches.facts = read_facts(tools, first.serial);
            return *caches.facts;
        }
        if (first.state == "unauthorized") return watch::Unauthorized{first.serial};
        // Any other adb state becomes NotReady, with the serial and the state in its text.
        return watch::NotReady{fmt::format("{} đang ở trạng thái {}", first.serial, first.state)};
    }
    // Clearing here makes a reconnected device have its properties read again.
    caches.facts.reset();
    std::optional<std::string> adb_error;
    if (!adb) adb_error = adb.error();

    auto fastboot = tools.fastboot_devices();
    // fastboot's start failure takes precedence over any adb error.
    if (!fastboot) return watch::ToolError{fastboot.error()};
    if (!fastboot->empty()) {
        const auto& serial = fastboot->front();
        if (!caches.product || caches.product->first != serial)
            caches.product = std::make_pair(serial, tools.fastboot_product(serial).value_or(""));
        return watch::Fastboot{serial, caches.product->second};
    }
    caches.product.reset();
    // adb failed and fastboot lists nothing, so adb's error is what gets shown.
    if (adb_error) return watch::ToolError{*adb_error};
    return watch::NoDevice{};
}

bool publish_device_watch(SharedDeviceWatch& shared, DeviceWatch snapshot, UiContext& ui) {
    std::lock_guard lock(shared.mutex);
    // Variant equality compares both the alternative and its fields; an unchanged snapshot costs
    // no repaint.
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

std::optional<DeviceMatch> match_connected_device(const std::vector<Device>& profiles, const DeviceWatch& snapshot) {
    DeviceMatch m;
    if (const auto* facts = std::get_if<AdbDeviceFacts>(&snapshot)) {
        m.device_code = facts->codename;
        m.lock = facts->lock;
    } else if (const auto* fb = std::get_if<watch::Fastboot>(&snapshot)) {
        m.device_code = fb->product;
        // A fastboot snapshot carries no lock flags, so the lock stays undetermined.
        m.lock = BootloaderLock::Undetermined;
    } else {
        return std::nullopt;
    }
    // The lowest-indexed matching profile wins; with no match the result still holds the device
    // code, with found false.
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto& products = profiles[i].fastboot_products;
        if (std::find(products.begin(), products.end(), m.device_code) != products.end()) {
            m.found = true;
            m.profile = i;
            break;
        }
    }
    return m;
}

}  // namespace brenvik::gui
