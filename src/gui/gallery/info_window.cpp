#include "gui/gallery/info_window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/widgets.hpp"

namespace brenvik::gui {
namespace {

void merge_info(GalleryCard& card, const DeviceInfo& info) {
    // A card marked ready to download keeps its text.
    if (!info.status.empty() && card.status_color != palette::kSuccess) card.status = info.status;
    if (!info.features.empty()) card.features = info.features;
    if (!info.issues.empty()) card.issues = info.issues;
    if (!info.versions.empty()) card.versions = info.versions;
}

void draw_header(const GalleryCard& card) {
    draw_picture_or_placeholder(card.picture, 64.0f, 86.0f);
    ImGui::SameLine(0, 4.0f);
    ImGui::BeginGroup();
    // The window keeps its width: a long name or summary wraps, and chips that do not fit beside
    // the others go to the next line.
    ImGui::PushTextWrapPos(0.0f);
    styled_text(card.name, Family::Semibold, 20.0f, palette::kText);
    styled_text(card.summary, Family::Proportional, kSmallSize, palette::kSecondary);
    ImGui::PopTextWrapPos();
    vertical_space(2.0f);
    std::vector<std::pair<std::string, Rgba>> chips;
    if (!card.soc.empty()) chips.emplace_back(card.soc, palette::kAccent);
    chips.emplace_back(card.status, card.status_color);
    if (!card.versions.empty()) chips.emplace_back(fmt::format("v{}", card.versions.front().version), palette::kSuccess);
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (i > 0 && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + chip_width(chips[i].first) <= right)
            ImGui::SameLine();
        draw_chip(chips[i].first, chips[i].second);
    }
    ImGui::EndGroup();
}

// Chips that wrap onto further lines within `width`.
void draw_system_chips(const std::vector<std::string>& systems, float width) {
    const float left = ImGui::GetCursorScreenPos().x;
    AreaRightEdge edge(left + width);
    for (std::size_t i = 0; i < systems.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (i > 0) {
            float line_end = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
            if (line_end + chip_width(systems[i]) <= left + width) ImGui::SameLine();
        }
        draw_chip(systems[i], palette::kAccent);
        ImGui::PopID();
    }
}

void draw_versions_column(const std::vector<Version>& versions, float width, float h) {
    const Margin m = Margin::all(14.0f);
    const float inner = width - m.left - m.right;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    AreaRightEdge edge(start.x + width);
    begin_frame(FrameStyle{tinted_card_fill(palette::kAccent), 14.0f, m, std::nullopt}, ImVec2(inner, h));
    const float top = ImGui::GetCursorScreenPos().y;
    draw_card_header("Phiên bản", versions.size());
    vertical_space(4.0f);
    const float rest = std::max(h - (ImGui::GetCursorScreenPos().y - top), 1.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild("versions", ImVec2(inner, rest), false)) {
        ImGui::PushTextWrapPos(0.0f);
        for (std::size_t i = 0; i < versions.size(); ++i) {
            const auto& v = versions[i];
            if (i > 0) vertical_space(8.0f);
            ImGui::PushID(static_cast<int>(i));
            draw_chip(fmt::format("v{}", v.version), i == 0 ? palette::kSuccess : palette::kAccent);
            if (!v.date.empty()) {
                ImGui::SameLine();
                styled_text(v.date, Family::Proportional, kSmallSize, palette::kSecondary);
            }
            for (const auto& change : v.changes) draw_bullet_row(change);
            ImGui::PopID();
        }
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    end_frame();
}

void draw_columns(const GalleryCard& card, float width) {
    const bool with_versions = !card.versions.empty();
    const int n = with_versions ? 3 : 2;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float column = (width - static_cast<float>(n - 1) * gap) / static_cast<float>(n);
    const float h = info_column_height(card.features.size(), card.issues.size());
    const float left = ImGui::GetCursorScreenPos().x;
    auto place = [&](int i) {
        if (i > 0) ImGui::SameLine(0, gap);
        ImGui::SetCursorScreenPos(ImVec2(left + static_cast<float>(i) * (column + gap), ImGui::GetCursorScreenPos().y));
    };
    place(0);
    {
        AreaRightEdge edge(left + column);
        draw_tinted_list_card("Đã chạy", "✓", card.features, palette::kSuccess, "Chưa có thông tin.", h);
    }
    place(1);
    {
        AreaRightEdge edge(left + 2 * column + gap);
        draw_tinted_list_card("Còn lỗi", "!", card.issues, palette::kWarning, "Chưa ghi nhận lỗi nào.", h);
    }
    if (with_versions) {
        place(2);
        draw_versions_column(card.versions, column, h);
    }
}

void draw_footer(const DeviceInfoFetch& state, float width, bool& close) {
    const float left = ImGui::GetCursorScreenPos().x;
    if (std::holds_alternative<info_fetch::Loading>(state)) {
        draw_spinner();
        ImGui::SameLine();
        colored_text("Đang lấy thông tin từ máy chủ…", palette::kSecondary);
    } else if (std::holds_alternative<info_fetch::Loaded>(state)) {
        colored_text("Thông tin từ máy chủ", palette::kSuccess);
    } else {
        colored_text("Thông tin gắn sẵn trong tool (máy chủ chưa có)", palette::kSecondary);
    }
    float button_width;
    {
        FontScope font(Family::Semibold, kButtonSize);
        button_width = ImGui::CalcTextSize("Đóng").x + ImGui::GetStyle().FramePadding.x * 2;
    }
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, left + width - button_width),
                                     ImGui::GetCursorScreenPos().y));
    if (accent_button("Đóng")) close = true;
}

}  // namespace

float info_column_height(std::size_t features, std::size_t issues) {
    std::size_t m = std::max(features, issues * 2);
    if (m < 5) m = 4;
    return std::min(34.0f + 26.0f * static_cast<float>(m), 320.0f);
}

DeviceInfoFetch fetch_device_info(AppState& app, GalleryCard& card) {
    DeviceInfoFetch state = device_info_state(app.server, card.id, app.device_infos, app.ui);
    if (const auto* loaded = std::get_if<info_fetch::Loaded>(&state)) merge_info(card, loaded->info);
    return state;
}

void draw_device_info_modal(const GalleryCard& card, const DeviceInfoFetch& state, bool& close) {
    const float width = card.versions.empty() ? 620.0f : 900.0f;
    const float left = ImGui::GetCursorScreenPos().x;
    // The window sizes itself to its content: this claims the full width.
    ImGui::Dummy(ImVec2(width, 0));
    vertical_space(0.0f);
    AreaRightEdge edge(left + width);
    draw_header(card);
    if (!card.systems.empty()) {
        vertical_space(14.0f);
        styled_text("Hệ điều hành cài được", Family::Semibold, kBodySize, palette::kText);
        vertical_space(2.0f);
        draw_system_chips(card.systems, width);
    }
    vertical_space(14.0f);
    if (card.systems.empty() && card.features.empty() && card.issues.empty()) {
        colored_text("Đang phát triển.", palette::kSecondary);
    } else {
        draw_columns(card, width);
    }
    vertical_space(16.0f);
    draw_footer(state, width, close);
}

void draw_device_info_window(AppState& app) {
    // The server's information is merged into a copy each frame; the stored card stays as the
    // gallery made it.
    GalleryCard card = *app.gallery.info_card;
    const DeviceInfoFetch state = fetch_device_info(app, card);
    const FloatingWindow window{"Thông tin thiết bị", 24.0f, Shadow{ImVec2(0, 12), 40.0f, Rgba{0, 0, 0, 40}}, true};
    bool backdrop = false, close = false;
    if (begin_floating_window(window, &backdrop)) {
        draw_device_info_modal(card, state, close);
        close = close || backdrop || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (close) ImGui::CloseCurrentPopup();
    }
    end_floating_window();
    if (close) app.gallery.info_card.reset();
}

}  // namespace brenvik::gui
