#pragma once
// The window's application record and the functions the window loop calls on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gallery_card_list.hpp"
#include "gui/gallery_state.hpp"
#include "gui/install_state.hpp"
#include "gui/toolkit/ui_context.hpp"
#include "gui/workers/device_watch.hpp"
#include "gui/workers/info_fetch.hpp"
#include "gui/workers/server_data.hpp"
#include "gui/workers/shared.hpp"
#include "gui/workers/task.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

// The page the central panel shows, in the order of the page switch's segments.
enum class Page : std::uint8_t { Install, Gallery };

struct AppState {
    std::vector<Device> profiles;
    std::vector<Community> community;
    std::filesystem::path engine_dir;
    std::string server;
    std::size_t selected_profile = 0;
    Page page = Page::Install;

    // Shared with the workers.
    DeviceWatchHandle device_watch = std::make_shared<SharedDeviceWatch>();
    SharedHandle<IndexFetch> index = std::make_shared<Shared<IndexFetch>>();
    TaskLogHandle log = std::make_shared<TaskLog>();
    SharedHandle<DeviceInfoFetches> device_infos = std::make_shared<Shared<DeviceInfoFetches>>();
    SharedHandle<Catalog> catalog = std::make_shared<Shared<Catalog>>();
    TaskSlotHandle task = std::make_shared<TaskSlot>();

    InstallPageState install;
    GalleryState gallery;
    GalleryCardList gallery_cards;  // the gallery's cards, kept between frames

    // The window's repaint requests.
    UiHandle ui;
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

// The child's arguments: the task's own, then "--device" with the selected profile's id and
// "--dir" with the engine folder (as text; what the path holds that text cannot becomes U+FFFD).
std::vector<std::string> task_arguments(const AppState& app, std::vector<std::string> args);

// Starts the console tool as a child task with `--device` and `--dir` appended (nothing happens
// while a task runs). `input` is written to its standard input, which is then closed.
void run_task(AppState& app, std::vector<std::string> args, std::optional<std::string> input = std::nullopt);

// The handles a child task shares with the window and its workers.
TaskShared task_shared(AppState& app);

// Rescans the disk for the selected profile's builds, replaces the install page's local builds
// and selects the first entry (or none).
void refresh_local_builds(AppState& app);

}  // namespace brenvik::gui
