/*
 * Turns one look at adb and fastboot into a DeviceWatch snapshot: when adb lists any device, adb's
 * first listed device decides, and fastboot is asked only otherwise. A ready adb device is
 * described by property queries, and the caller's WatchCaches keeps those facts and the fastboot
 * product per serial across probes.
 */
#include "device/probe.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik {
namespace {

AdbDeviceFacts read_facts(const WatchTools& tools, const std::string& serial) {
    // An absent property or a failed query reads as empty text.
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
    // Trimmed so a missing brand or model leaves no stray space.
    facts.name = std::string(trim(fmt::format("{} {}", brand, model)));
    facts.lock = bootloader_lock(flash_locked, verified);
    return facts;
}

}  // namespace

WatchTools real_watch_tools() {
    WatchTools tools;
    tools.adb_devices = [] { return list_adb_devices(); };
    tools.adb_getprop = [](const std::string& serial, const std::string& name) { return adb_getprop(serial, name); };
    tools.fastboot_devices = [] { return list_fastboot_devices(); };
    // The serial is not passed on; getvar asks whatever device fastboot picks.
    tools.fastboot_product = [](const std::string&) -> std::optional<std::string> {
        auto answer = fastboot_getvar("product");
        if (!answer) return std::nullopt;
        return *answer;
    };
    return tools;
}

BootloaderLock bootloader_lock(const std::string& flash_locked, const std::string& verified_boot_state) {
    // Any unlock sign wins: flash_locked "1" with state "orange" still gives Unlocked, and unknown
    // values give Undetermined.
    if (flash_locked == "0") return BootloaderLock::Unlocked;
    if (verified_boot_state == "orange") return BootloaderLock::Unlocked;
    if (flash_locked == "1" || verified_boot_state == "green") return BootloaderLock::Locked;
    return BootloaderLock::Undetermined;
}

DeviceWatch probe_device(const WatchTools& tools, WatchCaches& caches) {
    auto adb = tools.adb_devices();
    if (adb && !adb->empty()) {
        const auto& first = adb->front();
        if (first.state == "device") {
            // Properties are read again only when the first device's serial changes.
            if (!caches.facts || caches.facts->serial != first.serial) caches.facts = read_facts(tools, first.serial);
            return *caches.facts;
        }
        if (first.state == "unauthorized") return watch::Unauthorized{first.serial};
        return watch::NotReady{
            fmt::format("{} đang ở trạng thái {}", shown_server_text(first.serial), shown_server_text(first.state))};
    }
    caches.facts.reset();
    std::optional<std::string> adb_error;
    // An adb failure is held back so a fastboot device still wins; it is reported only when
    // fastboot lists nothing.
    if (!adb) adb_error = adb.error();

    auto fastboot = tools.fastboot_devices();
    if (!fastboot) return watch::ToolError{fastboot.error()};
    if (!fastboot->empty()) {
        const auto& serial = fastboot->front();
        if (!caches.product || caches.product->first != serial)
            caches.product = std::make_pair(serial, tools.fastboot_product(serial).value_or(""));
        return watch::Fastboot{serial, caches.product->second};
    }
    caches.product.reset();
    if (adb_error) return watch::ToolError{*adb_error};
    return watch::NoDevice{};
}

}  // namespace brenvik
