/*
 * Draws the install page each frame. It first copies the device watch's state, then keeps the
 * selected profile on the connected device. Every third whole second the local builds are
 * rescanned, but not while a task runs. Finally the panel is split into the status column and the
 * work column, each drawn in its own child area. The per-frame decisions take the rescan routine
 * as a function pointer, so that tests can pass their own.
 */
#include "gui/install/install_page.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "gui/install/status_column.hpp"
#include "gui/install/work_column.hpp"
#include "gui/toolkit/layout.hpp"

namespace brenvik::gui {

void draw_install_page(AppState& app, const ImRect& panel) {
    // The device watch's value is copied under its lock. The rest of the frame reads this one
    // snapshot without holding the lock while drawing.
    DeviceWatch snapshot;
    {
        std::lock_guard lock(app.device_watch->mutex);
        snapshot = app.device_watch->value;
    }
    const auto match = follow_connected_device(app, snapshot, refresh_local_builds);
    const bool allowed = actions_allowed(match);
    // rescan_due stays true for every frame within a qualifying second, so the rescan repeats for
    // that whole second.
    if (rescan_due(ImGui::GetTime(), task_running(*app.task))) rescan_local_builds(app, refresh_local_builds);

    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    const auto [status, work] = install_page_columns(panel);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (begin_area("status-column", status, flags)) draw_status_column(app, spacing, snapshot, status);
    // EndChild is called whether or not begin_area returned true, because every child area must be
    // closed.
    ImGui::EndChild();
    if (begin_area("work-column", work, flags)) draw_work_column(app, spacing, work, allowed);
    ImGui::EndChild();
}

std::pair<ImRect, ImRect> install_page_columns(const ImRect& panel) {
    // Example: a panel from x = 0 to 1016 gives (1016 - 16) * 0.4 = 400. The status column spans 0
    // to 400 and the work column spans 416 to 1016.
    const float split = panel.Min.x + (panel.GetWidth() - 16.0f) * 0.4f;
    return {ImRect(panel.Min, ImVec2(split, panel.Max.y)), ImRect(ImVec2(split + 16.0f, panel.Min.y), panel.Max)};
}

bool actions_allowed(const std::optional<DeviceMatch>& match) {
    return match && match->found && match->lock != BootloaderLock::Locked;
}

std::optional<DeviceMatch> follow_connected_device(AppState& app, const DeviceWatch& snapshot,
                                                   void (*refresh)(AppState&)) {
    auto match = match_connected_device(app.profiles, snapshot);
    // The profile changes only for a found match whose index is in range. The index fetch is reset
    // to Idle under its own lock before the builds are refreshed for the new profile.
    if (match && match->found && match->profile != app.selected_profile && match->profile < app.profiles.size()) {
        app.selected_profile = match->profile;
        {
            std::lock_guard lock(app.index->mutex);
            app.index->value = index_fetch::Idle{};
        }
        refresh(app);
    }
    return match;
}

bool rescan_due(double input_time, bool task_running) {
    if (task_running) return false;
    // Negative time counts as second 0. Examples: 4.7 gives second 4, and 4 % 3 = 1, so no rescan;
    // 6.2 gives second 6, so the builds are rescanned.
    const auto second = static_cast<long long>(std::max(input_time, 0.0));
    return second % 3 == 0;
}

void rescan_local_builds(AppState& app, void (*refresh)(AppState&)) {
    auto& page = app.install;
    std::vector<std::filesystem::path> before;
    for (const auto& b : page.local_builds) before.emplace_back(b.folder);
    std::optional<std::size_t> selected;
    // An out-of-range selection is not carried over.
    if (page.selected_local_build && *page.selected_local_build < before.size()) selected = page.selected_local_build;
    refresh(app);
    // The selection is restored only when refresh left the same folders in the same order. In any
    // other case it stays as refresh left it.
    if (!selected || page.local_builds.size() != before.size()) return;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::filesystem::path(page.local_builds[i].folder) != before[i]) return;
    page.selected_local_build = selected;
}

}  // namespace brenvik::gui
