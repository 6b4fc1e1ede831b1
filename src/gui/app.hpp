#pragma once
// The window's application record and the functions the window loop calls on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/device_watch.hpp"
#include "gui/log_view.hpp"
#include "gui/records.hpp"
#include "gui/task.hpp"
#include "gui/ui_context.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

struct AppState {
    std::optional<std::size_t> selected_local_build;
    std::optional<GalleryCard> info_card;
    std::vector<Device> profiles;
    std::vector<Community> community;
    std::string search_text;
    std::string brand_filter;
    std::filesystem::path engine_dir;
    std::string server;
    std::vector<LocalBuild> local_builds;
    std::optional<PendingInstall> pending_install;
    DeviceWatchHandle device_watch = std::make_shared<SharedDeviceWatch>();
    SharedHandle<IndexFetch> index = std::make_shared<Shared<IndexFetch>>();
    TaskLogHandle log = std::make_shared<TaskLog>();
    SharedHandle<std::map<std::string, DeviceInfoFetch>> device_infos =
        std::make_shared<Shared<std::map<std::string, DeviceInfoFetch>>>();
    SharedHandle<Catalog> catalog = std::make_shared<Shared<Catalog>>();
    TaskSlotHandle task = std::make_shared<TaskSlot>();
    std::size_t selected_profile = 0;
    float status_content_height = 220.0f;
    bool single_boot = false;
    bool multi_boot = true;
    std::uint8_t page = 0;

    // The window's own: repaint requests and the log view's layout memory.
    UiHandle ui;
    LogView log_view;
};

// What create_app needs from its surroundings; the watcher's tools are replaceable for tests.
struct AppSetup {
    std::vector<Device> profiles;
    std::filesystem::path engine_dir;
    UiHandle ui;
    std::optional<WatchTools> watch_tools;  // nothing: no device watcher is started
};

// Builds the record on the window thread before the first frame: fonts, theme, shared states,
// workers.
std::unique_ptr<AppState> create_app(AppSetup setup);

// Draws one frame.
void update_main_window(AppState& app);

// The child's arguments: the task's own, then "--device" with the selected profile's id and
// "--dir" with the engine folder (as text; what the path holds that text cannot becomes U+FFFD).
std::vector<std::string> task_arguments(const AppState& app, std::vector<std::string> args);

// Starts the console tool as a child task with `--device` and `--dir` appended (nothing happens
// while a task runs). `input` is written to its standard input, which is then closed.
void run_task(AppState& app, std::vector<std::string> args, std::optional<std::string> input = std::nullopt);

// The log card's content, filling `size`.
void draw_log_card(AppState& app, ImVec2 size);

}  // namespace brenvik::gui
