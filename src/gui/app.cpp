#include "gui/app.hpp"

#include <thread>

#include <fmt/format.h>

#include "gui/fonts.hpp"
#include "gui/pictures.hpp"
#include "gui/screens.hpp"
#include "gui/theme.hpp"
#include "gui/widgets.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "profiles/community.hpp"
#include "release/catalog.hpp"
#include "release/server.hpp"

namespace brenvik::gui {
namespace {

// A picture from a web address, whole.
std::expected<std::string, std::string> fetch_picture_bytes(const std::string& url) {
    std::string body;
    HttpReceiver receiver{
        [] { return std::expected<void, std::string>{}; },
        [&body](std::span<const char> piece) -> std::expected<void, std::string> {
            if (body.size() + piece.size() > kMaxTextBody) return std::unexpected(std::string("picture too large"));
            body.append(piece.data(), piece.size());
            return {};
        }};
    auto done = http_get_stream(url, receiver);
    if (!done) return std::unexpected(done.error().text);
    return body;
}

TaskShared task_shared(AppState& app) { return TaskShared{app.task, app.log, app.ui}; }

// `right` is the row's right end, counted from the start of the enclosing group.
void draw_log_toolbar(AppState& app, float right, float row_top) {
    // Laid out from the right edge: "Xoá" rightmost, "Kiểm tra công cụ" to its left.
    const float pad = 6.0f;
    auto width = [&](const char* label) { return ImGui::CalcTextSize(label).x + 2 * pad; };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(right - width("Xoá") - spacing - width("Kiểm tra công cụ"));
    ImGui::SetCursorPosY(row_top);
    if (text_button("Kiểm tra công cụ", palette::kAccent) && !task_running(*app.task)) run_task(app, {"doctor"});
    ImGui::SameLine(right - width("Xoá"));
    ImGui::SetCursorPosY(row_top);
    if (text_button("Xoá", palette::kAccent)) clear_log(*app.log);
}

void draw_log_header(AppState& app, float width) {
    const float row_top = ImGui::GetCursorPosY();
    {
        FontScope font(Family::Semibold, 17.0f);
        ImGui::SetCursorPosY(row_top + (kInteractHeight - ImGui::GetFontSize()) / 2);
        colored_text("Nhật ký", palette::kText);
    }
    if (task_running(*app.task)) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top + (kInteractHeight - 14.0f) / 2);
        draw_spinner(14.0f);
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        ImGui::PushStyleColor(ImGuiCol_Text, to_imu32(palette::kError));
        ImGui::PushStyleColor(ImGuiCol_Button, to_imu32(palette::kStopFill));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imu32(Rgba{38, 9, 7, 38}));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imu32(Rgba{51, 12, 10, 51}));
        if (ImGui::Button("Dừng")) stop_task(task_shared(app));
        ImGui::PopStyleColor(4);
    }
    draw_log_toolbar(app, width, row_top);
    ImGui::SetCursorPosY(row_top + kInteractHeight + ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace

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
    // The catalogue from the last run, shown until a refresh replaces it; silently none when the
    // cache is missing or unreadable.
    if (auto text = read_file(app->engine_dir / "catalog-cache.json"); text && is_valid_utf8(*text))
        if (auto catalog = parse_catalog_json(*text)) {
            std::lock_guard lock(app->catalog->mutex);
            app->catalog->value = std::move(*catalog);
        }
    if (!trim(app->server).empty())
        std::thread(catalog_refresh_worker, app->server, app->engine_dir / "catalog-cache.json", app->catalog).detach();
    if (setup.watch_tools)
        std::thread(device_watch_worker, app->task, app->device_watch, app->ui, std::move(*setup.watch_tools))
            .detach();
    return app;
}

std::vector<std::string> task_arguments(const AppState& app, std::vector<std::string> args) {
    if (app.selected_profile < app.profiles.size()) {
        args.push_back("--device");
        args.push_back(app.profiles[app.selected_profile].id);
    }
    args.push_back("--dir");
    args.push_back(decode_utf8_lossy(utf8_of_path(app.engine_dir)));
    return args;
}

void run_task(AppState& app, std::vector<std::string> args, std::optional<std::string> input) {
    if (task_running(*app.task)) return;
    start_task(task_shared(app), current_exe_path(), task_arguments(app, std::move(args)), std::move(input));
}

void draw_log_card(AppState& app, ImVec2 size) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8.0f));
    const float top = ImGui::GetCursorPosY();
    const float width = size.x;
    const float height = size.y;
    ImGui::BeginGroup();
    draw_log_header(app, width);
    app.log_view.sync(*app.log);
    float rest = std::max(height - (ImGui::GetCursorPosY() - top), 1.0f);
    app.log_view.draw("log_text", ImVec2(width, rest));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

}  // namespace brenvik::gui
