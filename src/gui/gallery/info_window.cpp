/*
 * Draws the device information window for the card the gallery stored in app.gallery.info_card,
 * and merges the server's per-device information into cards. fetch_device_info asks
 * device_info_state for the fetch state and, once it is loaded, overlays the non-empty fields of
 * the information onto the card; the gallery calls it on profile cards, and the window calls it on
 * a fresh copy every frame. The window stacks a wrapping header, optional system chips, two or
 * three columns of one shared height from info_column_height, and a footer that reports the fetch
 * state and offers a close button. Closing through the button, the backdrop or Escape resets
 * info_card.
 */
#include "gui/gallery/info_window.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/layout.hpp"
#include "gui/toolkit/widgets.hpp"

namespace brenvik::gui {
namespace {

// Empty fields in the information leave the card's own, so merging the same information twice
// gives the same card. The success colour marks the card profile_card made ready.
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
    // Each chip after the first goes beside the previous one when it ends at or before `right`;
    // GetItemRectMax gives the right end of the chip just drawn.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (i > 0 && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + chip_width(chips[i].first) <= right)
            ImGui::SameLine();
        draw_chip(chips[i].first, chips[i].second);
    }
    ImGui::EndGroup();
}

// Chips that wrap onto further lines within `width`. A catalogue decides how many there are: the
// lines are worked out from the chips' widths, and only those in view are drawn.
void draw_system_chips(const std::vector<std::string>& systems, float width) {
    const float left = ImGui::GetCursorScreenPos().x;
    AreaRightEdge edge(left + width);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Where each line starts: a chip goes beside the last when all of it fits there; the first
    // of a line is shortened to the width when it is wider.
    std::vector<std::size_t> starts;
    float line_end = 0;
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const float w = chip_width(systems[i]);
        if (i > 0 && line_end + spacing + w <= left + width) {
            line_end += spacing + w;
        } else {
            starts.push_back(i);
            // A chip wider than the whole width counts as the width, so `line_end` never passes
            // the edge.
            line_end = left + std::min(w, width);
        }
    }
    draw_uniform_rows_in_view(starts.size(), [&](std::size_t line) {
        // A line runs from its start up to the next line's start, and the last line runs to the
        // end of `systems`.
        const std::size_t end = line + 1 < starts.size() ? starts[line + 1] : systems.size();
        for (std::size_t i = starts[line]; i < end; ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (i > starts[line]) ImGui::SameLine();
            draw_chip(systems[i], palette::kAccent);
            ImGui::PopID();
        }
    });
}

void draw_versions_column(const std::vector<Version>& versions, float width, float h) {
    const Margin m = Margin::all(14.0f);
    // Frame margins of 14 on each side leave `inner` for the content; `h` is the height shared
    // with the other columns.
    const float inner = width - m.left - m.right;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    AreaRightEdge edge(start.x + width);
    begin_frame(FrameStyle{tinted_card_fill(palette::kAccent), 14.0f, m, std::nullopt}, ImVec2(inner, h));
    const float top = ImGui::GetCursorScreenPos().y;
    draw_card_header("Phiên bản", versions.size());
    vertical_space(4.0f);
    // The height left under the header, kept at least 1, because ImGui reads a zero child size as
    // a request to fill the available space.
    const float rest = std::max(h - (ImGui::GetCursorScreenPos().y - top), 1.0f);
    // A transparent child background lets the tinted frame show through.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild("versions", ImVec2(inner, rest), false)) {
        ImGui::PushTextWrapPos(0.0f);
        // A server decides how many versions and changes there are: each version's chip row and
        // each change is a row, and only the rows in view are drawn.
        struct Row {
            std::size_t version;
            std::optional<std::size_t> change;  // nothing: the version's chip row
        };
        // The list is flattened into rows: each version's chip row, then its changes. For example,
        // versions with 2 and 0 changes give (0,–), (0,0), (0,1), (1,–).
        std::vector<Row> rows;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            rows.push_back(Row{i, std::nullopt});
            for (std::size_t c = 0; c < versions[i].changes.size(); ++c) rows.push_back(Row{i, c});
        }
        const float x = ImGui::GetCursorScreenPos().x;
        const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
        const float chip_room = ImGui::GetContentRegionAvail().x;
        const float bullet_h = ImGui::CalcTextSize("•").y;
        const float change_left = x + ImGui::CalcTextSize("•").x + spacing.x;
        const auto chip_text = [&](std::size_t i) { return fmt::format("v{}", versions[i].version); };
        const auto size = [&](std::size_t r) {
            const Row& row = rows[r];
            const Version& v = versions[row.version];
            if (row.change) return RowSize{0, std::max(bullet_h, wrapped_text_height(v.changes[*row.change], change_left))};
            // Chip rows after the first add 8 points above them, less the spacing ImGui already
            // adds between rows.
            RowSize header{row.version > 0 ? 8.0f - spacing.y : 0.0f, chip_height()};
            if (!v.date.empty()) {
                FontScope font(Family::Proportional, kSmallSize);
                // The date is measured in the small font it is drawn in, starting after the chip,
                // whose width is capped at the child's width.
                const float date_left = x + std::min(chip_width(chip_text(row.version)), chip_room) + spacing.x;
                header.height = std::max(header.height, wrapped_text_height(v.date, date_left));
            }
            return header;
        };
        draw_rows_in_view(rows.size(), size, [&](std::size_t r) {
            const Row& row = rows[r];
            const Version& v = versions[row.version];
            ImGui::PushID(static_cast<int>(row.version));
            if (row.change) {
                draw_bullet_row(v.changes[*row.change]);
            } else {
                // The first version uses the success colour, like the version chip in the header
                // and on the gallery card.
                draw_chip(chip_text(row.version), row.version == 0 ? palette::kSuccess : palette::kAccent);
                if (!v.date.empty()) {
                    ImGui::SameLine();
                    styled_text(v.date, Family::Proportional, kSmallSize, palette::kSecondary);
                }
            }
            ImGui::PopID();
        });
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
    // For example, a width of 900, a gap of 8 and three columns give (900 − 16) / 3 ≈ 294.7 points
    // each.
    const float column = (width - static_cast<float>(n - 1) * gap) / static_cast<float>(n);
    const float h = info_column_height(card.features.size(), card.issues.size());
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float left = start.x;
    // The lists grow with their rows; the row of columns is as high as the tallest, and what
    // follows comes below it.
    float bottom = start.y;
    // Every column's top is pinned at `start.y` so the columns line up whatever height the
    // previous one reached.
    auto place = [&](int i) {
        if (i > 0) ImGui::SameLine(0, gap);
        ImGui::SetCursorScreenPos(ImVec2(left + static_cast<float>(i) * (column + gap), start.y));
    };
    place(0);
    {
        AreaRightEdge edge(left + column);
        draw_tinted_list_card("Đã chạy", "✓", card.features, palette::kSuccess, "Chưa có thông tin.", h);
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    place(1);
    {
        AreaRightEdge edge(left + 2 * column + gap);
        draw_tinted_list_card("Còn lỗi", "!", card.issues, palette::kWarning, "Chưa ghi nhận lỗi nào.", h);
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    if (with_versions) {
        place(2);
        draw_versions_column(card.versions, column, h);
        bottom = std::max(bottom, ImGui::GetItemRectMax().y);
    }
    // Going back to `start` and adding a dummy as tall as the tallest column puts what follows
    // below all of the columns.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0, bottom - start.y));
}

void draw_footer(const DeviceInfoFetch& state, float width, bool& close) {
    const float left = ImGui::GetCursorScreenPos().x;
    // Loading shows a spinner; Loaded credits the server; any other state says the built-in
    // information is shown.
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
    // The button is pushed to the right edge of `width` unless the status text already reaches
    // past that point.
    ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, left + width - button_width),
                                     ImGui::GetCursorScreenPos().y));
    if (accent_button("Đóng")) close = true;
}

}  // namespace

// Issues count double. Anything below 5 becomes 4, and the result is capped at 320. For example, 3
// features and 1 issue give m = 4 and a height of 34 + 104 = 138; 10 features and 2 issues give
// 294; 20 features give 554, capped to 320.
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
    // Three columns need the wider window, so the width grows when there are versions.
    const float width = card.versions.empty() ? 620.0f : 900.0f;
    const float left = ImGui::GetCursorScreenPos().x;
    // The window sizes itself to its content: this claims the full width.
    ImGui::Dummy(ImVec2(width, 0));
    // The header and the rest start on a fresh line below the dummy that claimed the window's
    // width.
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
    // When there is nothing to list, a single line replaces the columns.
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
        // Escape counts only on its first press, not on key repeat.
        close = close || backdrop || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (close) ImGui::CloseCurrentPopup();
    }
    end_floating_window();
    // The card is reset after the window is ended, so the window is not drawn again next frame.
    if (close) app.gallery.info_card.reset();
}

}  // namespace brenvik::gui
