// The application record: built once before the first frame with its workers started, and the
// child tasks the pages start through it.
#include "gui/app.hpp"

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/theme.hpp"
#include "gui/workers/local_builds.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "platform/threads.hpp"
#include "profiles/community.hpp"
#include "release/catalog.hpp"
#include "release/server.hpp"

namespace brenvik::gui {
std::unique_ptr<AppState> create_app(AppSetup setup) {
    install_picture_loaders(setup.ui, fetch_picture_bytes);
    ImGuiIO& io = ImGui::GetIO();
    install_fonts(io);
    apply_light_theme(ImGui::GetStyle());

    auto app = std::make_unique<AppState>();
    app->profiles = std::move(setup.profiles);
    app->engine_dir = std::move(setup.engine_dir);
    app->ui = setup.ui;
    app->server = read_server_setting(app->engine_dir);
    app->community = load_community_list(app->profiles);
    refresh_local_builds(*app);
    // The catalogue from the last run, shown until a refresh replaces it (silently none when the
    // cache is missing or unreadable), read off the window thread: a large cache would hold back
    // the first frame. The refresh follows on the same worker, so the cache never overwrites it.
    const auto cache = app->engine_dir / "catalog-cache.json";
    if (!start_detached_thread([server = app->server, cache, catalog = app->catalog, ui = app->ui] {
            catalog_start_worker(server, cache, catalog, ui);
        }))
        load_catalog_cache(cache, app->catalog);
    // A watcher that cannot start shows as the watch's own failure, with the system's text.
    if (setup.watch_tools && !start_detached_thread([slot = app->task, shared = app->device_watch, ui = app->ui,
                                                     tools = std::move(*setup.watch_tools)] {
            device_watch_worker(slot, shared, ui, tools);
        }))
        app->device_watch->value = watch::ToolError{thread_refused_text()};
    return app;
}

TaskShared task_shared(AppState& app) { return TaskShared{app.task, app.log, app.ui}; }

std::vector<std::string> task_arguments(const AppState& app, std::vector<std::string> args) {
    if (app.selected_profile < app.profiles.size()) {
        args.push_back("--device");
        args.push_back(app.profiles[app.selected_profile].id);
    }
    args.push_back("--dir");
    args.push_back(path_text(app.engine_dir));
    return args;
}

void run_task(AppState& app, std::vector<std::string> args, std::optional<std::string> input) {
    if (task_running(*app.task)) return;
    start_task(task_shared(app), current_exe_path(), task_arguments(app, std::move(args)), std::move(input));
}

void refresh_local_builds(AppState& app) {
    app.install.local_builds.clear();
    if (app.selected_profile < app.profiles.size())
        app.install.local_builds = scan_local_builds(app.profiles[app.selected_profile], app.engine_dir);
    app.install.selected_local_build = app.install.local_builds.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

}  // namespace brenvik::gui
