#pragma once
// The window's entry: one fixed-size window, drawn only when something asks for a frame.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "device/command_context.hpp"
#include "gui/app.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

// Seams for measuring the window from outside (benchmarks): called on the window thread.
struct WindowHooks {
    std::function<void(AppState&)> on_created;
    // After each frame has been presented; returning false closes the window.
    std::function<bool(AppState&)> after_frame;
    std::optional<WatchTools> watch_tools;  // replaces the real adb/fastboot queries
};

Status run_window_with(std::vector<Device> profiles, std::filesystem::path engine_dir, const WindowHooks& hooks);

}  // namespace brenvik::gui

namespace brenvik {

// Opens "Brenvik Tool" and returns when it has been closed; errors are the toolkit's own texts
// (or "Logo hỏng: {}").
Status run_window(std::vector<Device> profiles, std::filesystem::path engine_dir);

}  // namespace brenvik
