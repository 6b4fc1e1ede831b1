/*
 * Builds the watcher's WatchTools from the adb and fastboot tool layer, one lambda per query, so
 * callers can swap in other tools.
 */
#include "gui/watch_tools.hpp"

#include "device/tools.hpp"

namespace brenvik::gui {

WatchTools real_watch_tools() {
    WatchTools tools;
    tools.adb_devices = []() -> std::expected<std::vector<WatchListEntry>, std::string> {
        auto out = adb_output({"devices"});
        // A failed adb call passes its error text on unchanged.
        if (!out) return std::unexpected(out.error());
        std::vector<WatchListEntry> entries;
        for (auto& e : parse_device_list(*out)) entries.push_back({std::move(e.serial), std::move(e.state)});
        return entries;
    };
    tools.adb_getprop = [](const std::string& serial, const std::string& name) { return adb_getprop(serial, name); };
    tools.fastboot_devices = [] { return list_fastboot_devices(); };
    // The serial goes unused: fastboot_getvar names no device, and its failure becomes no product.
    tools.fastboot_product = [](const std::string&) -> std::optional<std::string> {
        auto answer = fastboot_getvar("product");
        if (!answer) return std::nullopt;
        return *answer;
    };
    return tools;
}

}  // namespace brenvik::gui
