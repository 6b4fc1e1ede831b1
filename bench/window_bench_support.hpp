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

// Runs the window with the built-in profiles and no engine folder. On a loaded machine the display
// now and then refuses a new connection; the window is then opened again (no hook has run yet).
inline void run_bench_window(const gui::WindowHooks& hooks) {
    for (int attempt = 0;; ++attempt) {
        auto status = gui::run_window_with(profiles(), "/nonexistent-engine", hooks);
        if (status) return;
        if (attempt == 2 || status.error().find("open display") == std::string::npos) {
            fmt::print(stderr, "Lỗi: {}\n", status.error());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace brenvik::bench
