// The window's frame, drawn anew at every frame.
#include "gui/main_frame.hpp"

#include <cmath>
#include <string>

#include <imgui_stdlib.h>

#include "brenvik_version.hpp"
#include "device/install.hpp"
#include "gui/fonts.hpp"
#include "gui/pictures.hpp"
#include "gui/screens.hpp"
#include "gui/settings.hpp"
#include "platform/browser.hpp"

namespace brenvik::gui {
namespace {

constexpr float kTopPanelSpace = 16.0f;  // above and below the header card
constexpr float kPanelMargin = 16.0f;    // top and central panels, left and right
constexpr float kBottomMarginX = 34.0f;
constexpr float kBottomMarginY = 8.0f;
constexpr float kHeaderRowHeight = 44.0f;  // the logo; the title block and the switch are smaller

void text_at(ImVec2 pos, std::string_view text, Family family, float size, Rgba color) {
    ImGui::SetCursorScreenPos(pos);
    FontScope font(family, size);
    colored_text(text, color);
}

float text_width(std::string_view text, Family family, float size) {
    FontScope font(family, size);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

void draw_title_block(ImVec2 pos) {
    // "Brenvik Tool" at 20 and the version at 12, 2 points from the top, items 8 apart.
    const float block = 2 + 20 + ImGui::GetStyle().ItemSpacing.y + kSmallSize;
    pos.y += (kHeaderRowHeight - block) / 2;
    text_at(pos + ImVec2(0, 2), "Brenvik Tool", Family::Semibold, 20.0f, palette::kText);
    text_at(ImVec2(pos.x, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y), "Phiên bản " BRENVIK_VERSION,
            Family::Proportional, kSmallSize, palette::kSecondary);
}

void draw_page_switch(AppState& app, ImVec2 min) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, min + kPageSwitchSize, to_imu32(palette::kSegmentTrack), 13.0f);
    static constexpr std::string_view kLabels[] = {"Cài đặt XNU", "Thiết bị hỗ trợ"};
    ImGui::PushID("page-switch");
    for (int i = 0; i < 2; ++i) {
        const ImRect r = page_segment_rect(min, i);
        ImGui::SetCursorScreenPos(r.Min);
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("segment", r.GetSize());
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        Rgba text = hovered ? palette::kHoverText : palette::kSecondary;
        if (app.page == i) {
            paint_shadow(list, r.Min, r.Max, 9.0f, Shadow{ImVec2(0, 1), 6.0f, Rgba{0, 0, 0, 22}});
            list->AddRectFilled(r.Min, r.Max, to_imu32(palette::kCard), 9.0f);
            text = palette::kText;
        }
        ImFont* f = font(Family::Semibold, kBodySize);
        const ImVec2 size = f->CalcTextSizeA(kBodySize, FLT_MAX, 0, kLabels[i].data(),
                                             kLabels[i].data() + kLabels[i].size());
        list->AddText(f, kBodySize, r.GetCenter() - size * 0.5f, to_imu32(text), kLabels[i].data(),
                      kLabels[i].data() + kLabels[i].size());
        // The next segment of this very frame already sees the new page; the parts drawn before
        // it (and the switch's own place) follow in the next frame, which is asked for here.
        if (clicked && app.page != i) {
            app.page = static_cast<std::uint8_t>(i);
            request_frame_after(0);
        }
    }
    ImGui::PopID();
}

void draw_search_field(AppState& app, ImVec2 pos) {
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 11.0f));
    ImGui::SetNextItemWidth(260.0f);
    ImGui::InputTextWithHint("##search", "Tìm máy, mã máy, SoC…", &app.search_text);
    ImGui::PopStyleVar();
}

// Laid out from the row's right edge: the search field (gallery page only), then the switch.
void draw_page_switch_and_search(AppState& app, float right, float row_top) {
    if (app.page == 1) {
        const float field_height = kBodySize + 2 * 11.0f;
        right -= 260.0f;
        draw_search_field(app, ImVec2(right, row_top + (kHeaderRowHeight - field_height) / 2));
        right -= 8.0f;
    }
    draw_page_switch(app, ImVec2(right - kPageSwitchSize.x, row_top + (kHeaderRowHeight - kPageSwitchSize.y) / 2));
}

void draw_header_row(AppState& app, float width) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    if (auto logo = picture("bytes://logo.png"))
        ImGui::GetWindowDrawList()->AddImageRounded(logo->texture, row, row + ImVec2(44, 44), ImVec2(0, 0),
                                                    ImVec2(1, 1), IM_COL32_WHITE, 11.0f);
    draw_title_block(row + ImVec2(44 + ImGui::GetStyle().ItemSpacing.x, 0));
    draw_page_switch_and_search(app, row.x + width, row.y);
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(width, kHeaderRowHeight));
}

// Returns the top panel's height.
float draw_top_bar(AppState& app, float window_width) {
    const float content = window_width - 2 * kPanelMargin - 36.0f;
    ImGui::SetCursorScreenPos(ImVec2(kPanelMargin, kTopPanelSpace));
    begin_frame(white_card(Margin::symmetric(18.0f, 10.0f)), ImVec2(content, 0));
    draw_header_row(app, content);
    const ImRect card = end_frame();
    return card.Max.y + kTopPanelSpace;
}

bool hyperlink(std::string_view text) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    FontScope font(Family::Proportional, kSmallSize);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const bool clicked = ImGui::InvisibleButton("link", size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(pos, to_imu32(palette::kAccent), text.data(), text.data() + text.size());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        list->AddLine(ImVec2(pos.x, pos.y + size.y), pos + size, to_imu32(palette::kAccent));
    }
    return clicked;
}

void draw_credit_line(float right, float y) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    right -= text_width(settings::kDeveloperName, Family::Semibold, kSmallSize);
    text_at(ImVec2(right, y), settings::kDeveloperName, Family::Semibold, kSmallSize, palette::kAccent);
    constexpr std::string_view kLabel = "Nhà phát triển công cụ:";
    right -= spacing + text_width(kLabel, Family::Proportional, kSmallSize);
    text_at(ImVec2(right, y), kLabel, Family::Proportional, kSmallSize, palette::kSecondary);
}

void draw_footer(float left, float right, float y) {
    text_at(ImVec2(left, y), "Mã nguồn XNU:", Family::Proportional, kSmallSize, palette::kSecondary);
    ImGui::SameLine();
    if (hyperlink(settings::kKernelSourceText)) open_in_browser(std::string(settings::kKernelSourceUrl));
    draw_credit_line(right, y);
}

// Returns the bottom panel's height.
float draw_bottom_bar(ImVec2 window_size) {
    const float height = kSmallSize + 2 * kBottomMarginY;
    const ImVec2 min(0, window_size.y - height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, window_size, to_imu32(palette::kCard));
    list->AddLine(min, ImVec2(window_size.x, min.y), to_imu32(palette::kSwitchOff));
    draw_footer(kBottomMarginX, window_size.x - kBottomMarginX, min.y + kBottomMarginY);
    return height;
}

// Opens a child area over `r` in screen coordinates.
bool begin_area(const char* id, const ImRect& r, ImGuiWindowFlags flags = 0) {
    ImGui::SetCursorScreenPos(r.Min);
    return ImGui::BeginChild(id, r.GetSize(), false, flags | ImGuiWindowFlags_NoBackground);
}

void draw_install_page(AppState& app, const ImRect& panel) {
    DeviceWatch snapshot;
    {
        std::lock_guard lock(app.device_watch->mutex);
        snapshot = app.device_watch->value;
    }
    const auto match = follow_connected_device(app, snapshot, refresh_local_builds);
    const bool allowed = actions_allowed(match);
    if (rescan_due(ImGui::GetTime(), task_running(*app.task))) rescan_local_builds(app, refresh_local_builds);

    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    const auto [status, work] = install_page_columns(panel);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (begin_area("status-column", status, flags)) draw_status_column(app, spacing, snapshot, status);
    ImGui::EndChild();
    if (begin_area("work-column", work, flags)) draw_work_column(app, spacing, work, allowed);
    ImGui::EndChild();
}

void draw_central_panel(AppState& app, const ImRect& panel) {
    if (app.page == 1) {
        if (begin_area("gallery", panel)) draw_device_gallery(app);
        ImGui::EndChild();
        return;
    }
    draw_install_page(app, panel);
}

void draw_wipe_window(AppState& app) {
    auto& pending = *app.pending_install;
    const std::string& folder = pending.args[2];
    auto partition = root_partition_for_image(app.profiles[app.selected_profile], folder);
    const std::string partition_text = partition ? *partition : partition.error();
    bool cancel = false, confirm = false;
    if (begin_floating_window(build_wipe_confirm_window()))
        draw_wipe_confirm_body(partition_text, pending.typed, cancel, confirm);
    end_floating_window();
    if (confirm) {
        std::vector<std::string> args = pending.args;
        app.pending_install.reset();
        run_task(app, std::move(args), std::string(kConfirmWord) + "\n");
    } else if (cancel) {
        app.pending_install.reset();
    }
}

void draw_device_info_window(AppState& app) {
    // The server's information is merged into a copy each frame; the stored card stays as the
    // gallery made it.
    GalleryCard card = *app.info_card;
    const DeviceInfoFetch state = fetch_device_info(app, card);
    const FloatingWindow window{"Thông tin thiết bị", 24.0f, Shadow{ImVec2(0, 12), 40.0f, Rgba{0, 0, 0, 40}}, true};
    bool backdrop = false, close = false;
    if (begin_floating_window(window, &backdrop)) {
        draw_device_info_modal(card, state, close);
        close = close || backdrop || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (close) ImGui::CloseCurrentPopup();
    }
    end_floating_window();
    if (close) app.info_card.reset();
}

}  // namespace

ImRect page_segment_rect(ImVec2 min, int index) {
    const float left = min.x + 4 + 150.0f * static_cast<float>(index);
    return ImRect(ImVec2(left, min.y + 4), ImVec2(left + 150, min.y + 36));
}

std::pair<ImRect, ImRect> install_page_columns(const ImRect& panel) {
    const float split = panel.Min.x + (panel.GetWidth() - 16.0f) * 0.4f;
    return {ImRect(panel.Min, ImVec2(split, panel.Max.y)), ImRect(ImVec2(split + 16.0f, panel.Min.y), panel.Max)};
}

bool actions_allowed(const std::optional<DeviceMatch>& match) {
    return match && match->found && match->lock != BootloaderLock::Locked;
}

std::optional<DeviceMatch> follow_connected_device(AppState& app, const DeviceWatch& snapshot,
                                                   void (*refresh)(AppState&)) {
    auto match = match_connected_device(app.profiles, snapshot);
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
    const auto second = static_cast<long long>(std::max(input_time, 0.0));
    return second % 3 == 0;
}

void rescan_local_builds(AppState& app, void (*refresh)(AppState&)) {
    std::vector<std::filesystem::path> before;
    for (const auto& b : app.local_builds) before.emplace_back(b.folder);
    std::optional<std::size_t> selected;
    if (app.selected_local_build && *app.selected_local_build < before.size()) selected = app.selected_local_build;
    refresh(app);
    if (!selected || app.local_builds.size() != before.size()) return;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::filesystem::path(app.local_builds[i].folder) != before[i]) return;
    app.selected_local_build = selected;
}

void update_main_window(AppState& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("main", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBackground);  // the page colour is the cleared frame
    ImGui::PopStyleVar();

    const ImVec2 size = viewport->Size;
    const float top = draw_top_bar(app, size.x);
    const float bottom = draw_bottom_bar(size);
    draw_central_panel(app, ImRect(ImVec2(kPanelMargin, top), ImVec2(size.x - kPanelMargin, size.y - bottom - 16.0f)));
    ImGui::End();

    if (app.pending_install && app.pending_install->args.size() >= 3) draw_wipe_window(app);
    if (app.info_card) draw_device_info_window(app);
}

}  // namespace brenvik::gui
