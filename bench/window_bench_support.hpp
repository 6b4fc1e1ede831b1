#pragma once
// What the window benchmarks share: CPU clocks, a device watcher that never finds a device, and
// the built-in profiles.
#include <time.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gui/window.hpp"
#include "main/options.hpp"

namespace brenvik::bench {

inline double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline WatchTools idle_tools() {
    WatchTools t;
    t.adb_devices = [] { return std::expected<std::vector<DeviceListEntry>, std::string>(std::vector<DeviceListEntry>{}); };
    t.adb_getprop = [](const std::string&, const std::string&) { return std::optional<std::string>(); };
    t.fastboot_devices = [] { return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{}); };
    t.fastboot_product = [](const std::string&) { return std::optional<std::string>(); };
    return t;
}

inline std::vector<Device> profiles() {
    auto p = load_profiles(std::nullopt);
    return p ? *p : std::vector<Device>{};
}

// Runs the window with the built-in profiles and no engine folder. The display runs with
// -noreset (bench/*.sh): a server that resets when its last client leaves drops the connection of
// a window opened at that moment.
inline void run_bench_window(const gui::WindowHooks& hooks) {
    if (auto status = gui::run_window_with(profiles(), "/nonexistent-engine", hooks); !status)
        fmt::print(stderr, "Lỗi: {}\n", status.error());
}

}  // namespace brenvik::bench
