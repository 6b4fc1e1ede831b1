// The window's frame, drawn anew at every frame.
#include "gui/main_frame.hpp"

#include <cmath>
#include <string>

#include <imgui_stdlib.h>

#include "brenvik_version.hpp"
#include "gui/gallery/gallery.hpp"
#include "gui/gallery/info_window.hpp"
#include "gui/install/install_actions.hpp"
#include "gui/install/install_page.hpp"
#include "gui/settings.hpp"
#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/pictures.hpp"
#include "gui/toolkit/widgets.hpp"
#include "platform/browser.hpp"

namespace brenvik::gui {
namespace {

constexpr float kTopPanelSpace = 16.0f;  // above and below the header card
constexpr float kPanelMargin = 16.0f;    // top and central panels, left and right
constexpr float kBottomMarginX = 34.0f;
constexpr float kBottomMarginY = 8.0f;
constexpr float kHeaderRowHeight = 44.0f;  // the logo; the title block and the switch are smaller

// Pushes the font only for the measurement, so the width matches the text as it is later drawn in
// that family and size; the credit line uses it to right-align.
float text_width(std::string_view text, Family family, float size) {
    FontScope font(family, size);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// Centres the two-line block in the 44-point header row. With an item spacing of 8 and a small
// size of 12 the block is 2 + 20 + 8 + 12 = 42 points, so it starts (44 - 42) / 2 = 1 point down.
void draw_title_block(ImVec2 pos) {
    // "Brenvik Tool" at 20 and the version at 12, 2 points from the top, items 8 apart.
    const float block = 2 + 20 + ImGui::GetStyle().ItemSpacing.y + kSmallSize;
    pos.y += (kHeaderRowHeight - block) / 2;
    ImGui::SetCursorScreenPos(pos + ImVec2(0, 2));
    styled_text("Brenvik Tool", Family::Semibold, 20.0f, palette::kText);
    // The version line is placed from the title's measured bottom, not from the estimate above, so
    // a font whose line is taller than 20 still leaves the gap.
    ImGui::SetCursorScreenPos(ImVec2(pos.x, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y));
    styled_text("Phiên bản " BRENVIK_VERSION, Family::Proportional, kSmallSize, palette::kSecondary);
}

// Draws the two-segment page switch straight into the window's draw list on a rounded track of
// kPageSwitchSize. Each segment is an invisible button over the rectangle from page_segment_rect;
// the current page gets a shadow and a card fill.
void draw_page_switch(AppState& app, ImVec2 min) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, min + kPageSwitchSize, to_imu32(palette::kSegmentTrack), 13.0f);
    static constexpr std::string_view kLabels[] = {"Cài đặt XNU", "Thiết bị hỗ trợ"};
    static constexpr Page kPages[] = {Page::Install, Page::Gallery};
    ImGui::PushID("page-switch");
    for (int i = 0; i < 2; ++i) {
        const Page page = kPages[i];
        const ImRect r = page_segment_rect(min, i);
        ImGui::SetCursorScreenPos(r.Min);
        // Both buttons are named "segment", so the index ID keeps their states apart.
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("segment", r.GetSize());
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        Rgba text = hovered ? palette::kHoverText : palette::kSecondary;
        if (app.page == page) {
            paint_shadow(list, r.Min, r.Max, 9.0f, Shadow{ImVec2(0, 1), 6.0f, Rgba{0, 0, 0, 22}});
            list->AddRectFilled(r.Min, r.Max, to_imu32(palette::kCard), 9.0f);
            text = palette::kText;
        }
        ImFont* f = font(Family::Semibold, kBodySize);
        // The label is measured and drawn with the same font and size, so it is centred in its
        // segment exactly.
        const ImVec2 size = f->CalcTextSizeA(kBodySize, FLT_MAX, 0, kLabels[i].data(),
                                             kLabels[i].data() + kLabels[i].size());
        list->AddText(f, kBodySize, r.GetCenter() - size * 0.5f, to_imu32(text), kLabels[i].data(),
                      kLabels[i].data() + kLabels[i].size());
        // The next segment of this very frame already sees the new page; the parts drawn before
        // it (and the switch's own place) follow in the next frame, which is asked for here.
        if (clicked && app.page != page) {
            app.page = page;
            request_frame_after(0);
        }
    }
    ImGui::PopID();
}

void draw_search_field(AppState& app, ImVec2 pos) {
    ImGui::SetCursorScreenPos(pos);
    // The padding of 11 above and below the text gives the field a height of kBodySize + 22, which
    // draw_page_switch_and_search assumes when centring it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 11.0f));
    ImGui::SetNextItemWidth(260.0f);
    ImGui::InputTextWithHint("##search", "Tìm máy, mã máy, SoC…", &app.gallery.search_text);
    ImGui::PopStyleVar();
}

// Laid out from the row's right edge: the search field (gallery page only), then the switch.
void draw_page_switch_and_search(AppState& app, float right, float row_top) {
    if (app.page == Page::Gallery) {
        // Must match the frame padding and width in draw_search_field, or the field sits off
        // centre and overlaps the switch.
        const float field_height = kBodySize + 2 * 11.0f;
        right -= 260.0f;
        draw_search_field(app, ImVec2(right, row_top + (kHeaderRowHeight - field_height) / 2));
        right -= 8.0f;
    }
    // Whatever is left of `right` is the switch's right edge; the switch is centred vertically in
    // the row.
    draw_page_switch(app, ImVec2(right - kPageSwitchSize.x, row_top + (kHeaderRowHeight - kPageSwitchSize.y) / 2));
}

// Logo, title block and switch are placed by absolute positions, so the cursor is reset to the
// row's start and one dummy claims the whole row. That dummy is what gives the header card its
// 44-point height.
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
    // The 36 is the card's left and right margins of 18 each, so the card with its margins spans
    // the window less the panel margins.
    const float content = window_width - 2 * kPanelMargin - 36.0f;
    ImGui::SetCursorScreenPos(ImVec2(kPanelMargin, kTopPanelSpace));
    begin_frame(white_card(Margin::symmetric(18.0f, 10.0f)), ImVec2(content, 0));
    draw_header_row(app, content);
    const ImRect card = end_frame();
    // The card's bottom plus the space under it is the y at which the central panel begins.
    return card.Max.y + kTopPanelSpace;
}

// Draws a text-sized invisible button and paints the text over it in the accent colour. It
// underlines the text and shows a hand cursor while hovered, and returns whether it was clicked
// this frame.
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

// Lays the line out leftwards from `right`: the name flush with the edge, then the label one item
// spacing to its left.
void draw_credit_line(float right, float y) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    right -= text_width(settings::kDeveloperName, Family::Semibold, kSmallSize);
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    styled_text(settings::kDeveloperName, Family::Semibold, kSmallSize, palette::kAccent);
    constexpr std::string_view kLabel = "Nhà phát triển công cụ:";
    right -= spacing + text_width(kLabel, Family::Proportional, kSmallSize);
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    styled_text(kLabel, Family::Proportional, kSmallSize, palette::kSecondary);
}

void draw_footer(float left, float right, float y) {
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    styled_text("Mã nguồn XNU:", Family::Proportional, kSmallSize, palette::kSecondary);
    ImGui::SameLine();
    if (hyperlink(settings::kKernelSourceText)) open_in_browser(std::string(settings::kKernelSourceUrl));
    draw_credit_line(right, y);
}

// Returns the bottom panel's height.
float draw_bottom_bar(ImVec2 window_size) {
    // One small line between two margins of 8: with a small size of 12, 28 points.
    const float height = kSmallSize + 2 * kBottomMarginY;
    const ImVec2 min(0, window_size.y - height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, window_size, to_imu32(palette::kCard));
    // A thin line along the band's top edge separates it from the page.
    list->AddLine(min, ImVec2(window_size.x, min.y), to_imu32(palette::kSwitchOff));
    draw_footer(kBottomMarginX, window_size.x - kBottomMarginX, min.y + kBottomMarginY);
    return height;
}

void draw_central_panel(AppState& app, const ImRect& panel) {
    if (app.page == Page::Gallery) {
        // EndChild is called whether or not begin_area returned true; only the gallery's drawing
        // depends on it.
        if (begin_area("gallery", panel)) draw_device_gallery(app);
        ImGui::EndChild();
        return;
    }
    draw_install_page(app, panel);
}

}  // namespace

ImRect page_segment_rect(ImVec2 min, int index) {
    // Segments are 150 wide and 32 tall, inset 4 from the track, so segment 1 starts at min.x +
    // 154.
    const float left = min.x + 4 + 150.0f * static_cast<float>(index);
    return ImRect(ImVec2(left, min.y + 4), ImVec2(left + 150, min.y + 36));
}

// Builds one undecorated window covering the viewport. The top and bottom bars are drawn first
// because their heights bound the central panel, which ends 16 points above the bottom bar.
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

    // The wipe confirmation opens only for a pending install whose arguments reach the folder
    // ("install", "--from", folder). It and the info window are drawn after End, as windows of
    // their own above the main one.
    if (app.install.pending_install && app.install.pending_install->args.size() >= 3) draw_wipe_window(app);
    if (app.gallery.info_card) draw_device_info_window(app);
}

}  // namespace brenvik::gui
