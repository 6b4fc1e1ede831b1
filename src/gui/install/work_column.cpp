// Install page work column: the builds card beside the options card, the log card below them.
#include "gui/install/work_column.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "gui/install/install_actions.hpp"
#include "gui/install/log_card.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/ui_context.hpp"
#include "gui/toolkit/widgets.hpp"
#include "gui/workers/server_data.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace brenvik::gui {
namespace {

constexpr float kCardGap = 16.0f;
constexpr float kRowHeight = 236.0f;
constexpr float kCardMargin = 18.0f;
constexpr float kCardContentHeight = kRowHeight - 2 * kCardMargin;
// A server build's row card: a body and a small line between margins of 8 (or a 32-point button).
constexpr float kServerRowHeight = 50.0f;
constexpr float kThemeSpacingY = 8.0f;

bool path_ends_with(const fs::path& folder, const fs::path& tail) {
    std::vector<fs::path> a(folder.begin(), folder.end());
    std::vector<fs::path> b(tail.begin(), tail.end());
    // A trailing separator gives an empty last component on both sides; it names nothing.
    while (!a.empty() && a.back().empty()) a.pop_back();
    while (!b.empty() && b.back().empty()) b.pop_back();
    if (b.empty() || b.size() > a.size()) return false;
    return std::equal(b.rbegin(), b.rend(), a.rbegin());
}

std::string folder_text(const std::string& folder) { return decode_utf8_lossy(folder); }

// Starts the build index fetch of the selected profile.
void fetch_selected_index(AppState& app) {
    start_index_fetch(app.server, app.profiles[app.selected_profile].id, app.index, app.ui);
}

// A row card: tinted fill, the title block on the left and the actions at the card's right edge.
template <typename Title, typename Actions>
void draw_row_card(const char* id, Title&& title, Actions&& actions) {
    const Margin m = Margin::symmetric(12.0f, 8.0f);
    const float width = ImGui::GetContentRegionAvail().x - m.left - m.right;
    ImGui::PushID(id);
    begin_frame(FrameStyle{palette::kPage, 12.0f, m, std::nullopt}, ImVec2(width, 0));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    title();
    ImGui::EndGroup();
    const float title_height = ImGui::GetItemRectSize().y;
    // The toolkit lays out left to right, so the actions block is placed from the size it had in
    // the previous frame, kept in the card's storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_key = ImGui::GetID("actions_width");
    const ImGuiID height_key = ImGui::GetID("actions_height");
    const float actions_width = storage->GetFloat(width_key, 0.0f);
    const float actions_height = storage->GetFloat(height_key, 36.0f);
    const float row_height = std::max(title_height, actions_height);
    ImGui::SetCursorScreenPos(
        ImVec2(start.x + width - actions_width, start.y + (row_height - actions_height) / 2));
    ImGui::BeginGroup();
    actions();
    ImGui::EndGroup();
    const ImVec2 measured = ImGui::GetItemRectSize();
    storage->SetFloat(width_key, measured.x);
    storage->SetFloat(height_key, measured.y);
    // The window draws only on demand: a block that changed its size asks for the frame that
    // places it right.
    if ((measured.x != actions_width || measured.y != actions_height) && window_ui())
        window_ui()->request_repaint();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, row_height));
    end_frame();
    ImGui::PopID();
}

void draw_local_build_card(AppState& app, std::size_t position, bool enabled) {
    const LocalBuild& build = app.install.local_builds[position];
    const std::string summary = local_build_summary(path_from_utf8(build.folder));
    draw_row_card(
        fmt::format("local{}", position).c_str(),
        [&] {
            styled_text(build.label, Family::Semibold, kBodySize, palette::kText);
            ImGui::SameLine();
            draw_chip(summary, palette::kSuccess);
            styled_text("Có sẵn trên máy này", Family::Proportional, kSmallSize, palette::kSuccess);
        },
        [&] { draw_install_buttons(app, enabled, path_from_utf8(build.folder)); });
}

void draw_server_build_card(AppState& app, const Device& profile, const Build& build, std::size_t position,
                            bool enabled) {
    const auto copy = local_copy_of(app.install.local_builds, build.profile);
    auto shown = profile.os_names.find(build.os);
    const std::string title = shown != profile.os_names.end() ? shown->second : shown_server_text(build.os);
    draw_row_card(
        fmt::format("server{}", position).c_str(),
        [&] {
            styled_text(title, Family::Semibold, kBodySize, palette::kText);
            styled_text(server_build_subtitle(build), Family::Proportional, kSmallSize, palette::kSecondary);
        },
        [&] {
            if (copy)
                draw_install_buttons(app, enabled, path_from_utf8(app.install.local_builds[*copy].folder));
            else if (accent_button("Tải về", enabled))
                run_task(app, {"pull", "--os", build.profile});
        });
}

void draw_builds_card(AppState& app, const Device& profile, bool enabled) {
    const float top = ImGui::GetCursorScreenPos().y;
    styled_text("Bản dựng", Family::Semibold, 17.0f, palette::kText);
    vertical_space(2.0f);

    IndexFetch state;
    {
        std::lock_guard lock(app.index->mutex);
        state = app.index->value;
    }
    if (std::holds_alternative<index_fetch::Idle>(state) && !trim(app.server).empty()) fetch_selected_index(app);

    std::vector<std::string> server_profiles;
    const auto* loaded = std::get_if<index_fetch::Loaded>(&state);
    if (loaded)
        for (const Build& b : loaded->index.build) server_profiles.push_back(b.profile);

    bool listed = false;
    for (auto at = next_local_only_build(app.install.local_builds, server_profiles, 0); at;
         at = next_local_only_build(app.install.local_builds, server_profiles, *at + 1)) {
        draw_local_build_card(app, *at, enabled);
        listed = true;
    }

    FontScope font(Family::Proportional, kBodySize);
    if (std::holds_alternative<index_fetch::Loading>(state)) {
        draw_spinner(14.0f);
        ImGui::SameLine();
        colored_text("Đang tải danh sách…", palette::kSecondary);
    } else if (loaded) {
        if (loaded->index.build.empty()) colored_text("Máy chủ chưa có bản dựng cho máy này.", palette::kSecondary);
        const float rest = kCardContentHeight - (ImGui::GetCursorScreenPos().y - top) - 4.0f;
        // With room for a build, the server's builds scroll in what is left of the card; below
        // that (local builds fill it) they follow in the card's body, which scrolls as a whole.
        const bool own_scroll = rest >= kServerRowHeight;
        if (!loaded->index.build.empty()) {
            if (own_scroll) ImGui::BeginChild("server_builds", ImVec2(0, rest), false, ImGuiWindowFlags_NoBackground);
            // A server decides how many builds there are: only the rows in view are drawn.
            draw_uniform_rows_in_view(loaded->index.build.size(), [&](std::size_t i) {
                draw_server_build_card(app, profile, loaded->index.build[i], i, enabled);
            });
            if (own_scroll) ImGui::EndChild();
        }
    } else if (const auto* failed = std::get_if<index_fetch::Failed>(&state)) {
        ImGui::PushTextWrapPos(0.0f);
        colored_text(failed->text, palette::kError);
        ImGui::PopTextWrapPos();
        if (accent_tint_button("Thử lại")) fetch_selected_index(app);
    } else if (!listed) {
        colored_text("Chưa cấu hình máy chủ bản dựng.", palette::kSecondary);
    }
}

}  // namespace

std::optional<std::size_t> next_local_only_build(std::span<const LocalBuild> builds,
                                                 std::span<const std::string> server_profiles, std::size_t from) {
    for (std::size_t i = from; i < builds.size(); ++i) {
        const std::string text = folder_text(builds[i].folder);
        const bool offered = std::any_of(server_profiles.begin(), server_profiles.end(),
                                         [&](const std::string& p) { return text.find(p) != std::string::npos; });
        if (!offered) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> local_copy_of(std::span<const LocalBuild> builds, const std::string& profile) {
    for (std::size_t i = 0; i < builds.size(); ++i)
        if (path_ends_with(path_from_utf8(builds[i].folder), path_from_utf8(profile))) return i;
    return std::nullopt;
}

std::string server_build_subtitle(const Build& build) {
    const std::uint64_t bytes = std::accumulate(build.files.begin(), build.files.end(), std::uint64_t{0},
                                                [](std::uint64_t sum, const FileEntry& f) { return sum + f.size; });
    return fmt::format("{} · {:.1f} GB", shown_server_text(build.date), static_cast<double>(bytes) / 1e9);
}

std::string utc_date_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto days = floor<std::chrono::days>(time);
    if (days.time_since_epoch().count() < 0) days = sys_days{};
    const year_month_day ymd{days};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string local_build_summary(const fs::path& folder) {
    std::optional<std::string> version;
    if (auto text = read_file(folder / "version.txt")) {
        auto value = file_value(*text);
        if (value && !value->empty()) version = std::string(*value);
    }
    std::optional<std::string> date;
    for (const char* name : {"package.manifest.json", "boot/boot.img", "boot.img"}) {
        std::error_code ec;
        const auto written = fs::last_write_time(folder / path_from_utf8(name), ec);
        if (ec) continue;
        date = utc_date_text(std::chrono::file_clock::to_sys(written));
        break;
    }
    if (version && date) return fmt::format("v{} · {}", *version, *date);
    if (date) return fmt::format("bản {}", *date);
    if (version) return fmt::format("v{}", *version);
    return "chưa rõ phiên bản";
}

void draw_work_column(AppState& app, ImVec2 spacing, const ImRect& column, bool allowed) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0.0f));
    const ImVec2 origin = column.Min;
    const float width = column.GetWidth();
    const float builds_width = (width - kCardGap) * 0.6f;
    const bool enabled = allowed && !task_running(*app.task);
    const Device profile = app.profiles[app.selected_profile];

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, kThemeSpacingY));
    ImGui::SetCursorScreenPos(origin);
    const float builds_inner = builds_width - 2 * kCardMargin;
    begin_frame(white_card(), ImVec2(builds_inner, kCardContentHeight));
    // The body scrolls when local builds and the server's state do not fit in it.
    ImGui::BeginChild("builds_card", ImVec2(builds_inner, kCardContentHeight), false, ImGuiWindowFlags_NoBackground);
    draw_builds_card(app, profile, enabled);
    ImGui::EndChild();
    end_frame();

    // The options card runs from beside the builds card to the column's right edge.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + builds_width + kCardGap, origin.y));
    draw_options_card(app, kCardContentHeight);
    ImGui::PopStyleVar();

    // The row is claimed as one item, so the log card starts below it whatever the cards drew.
    auto snap = [](float v) { return std::round(v * 32.0f) / 32.0f; };
    ImGui::SetCursorScreenPos(ImVec2(snap(origin.x), snap(origin.y)));
    ImGui::Dummy(ImVec2(snap(width), snap(kRowHeight)));
    ImGui::Dummy(ImVec2(0, 16.0f));

    const float log_height = std::max(column.Max.y - ImGui::GetCursorScreenPos().y - 36.0f, 100.0f);
    const float log_width = width - 2 * kCardMargin;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, kThemeSpacingY));
    begin_frame(white_card(), ImVec2(log_width, log_height));
    ImGui::PushID("log");
    draw_log_card(app, ImVec2(log_width, log_height));
    ImGui::PopID();
    end_frame();
    ImGui::PopStyleVar(2);
}

}  // namespace brenvik::gui
