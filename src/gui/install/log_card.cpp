/*
 * Draws the install page's log card as one group. The header row holds the title, then, while a
 * task runs, a spinner and a stop button, and at its right end the tool check and clear buttons.
 * The log view is then synced with the shared log under its lock and given the rest of the card's
 * height. The card's items are spaced 8 points apart vertically.
 */
#include "gui/install/log_card.hpp"

#include <algorithm>
#include <mutex>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/theme.hpp"
#include "gui/toolkit/widgets.hpp"

namespace brenvik::gui {
namespace {

// `right` is the row's right end, counted from the start of the enclosing group.
void draw_log_toolbar(AppState& app, float right, float row_top) {
    // Laid out from the right edge: "Xoá" rightmost, "Kiểm tra công cụ" to its left.
    const float pad = 6.0f;
    // The button's width is estimated as the label's width plus a 6-point pad on each side.
    auto width = [&](const char* label) { return ImGui::CalcTextSize(label).x + 2 * pad; };
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // "Kiểm tra công cụ" starts at the right edge minus the width of "Xoá", the spacing between
    // the two buttons, and its own width.
    ImGui::SameLine(right - width("Xoá") - spacing - width("Kiểm tra công cụ"));
    ImGui::SetCursorPosY(row_top);
    // While a task runs, a click on the tool check does nothing.
    if (text_button("Kiểm tra công cụ", palette::kAccent) && !task_running(*app.task)) run_task(app, {"doctor"});
    ImGui::SameLine(right - width("Xoá"));
    ImGui::SetCursorPosY(row_top);
    if (text_button("Xoá", palette::kAccent)) clear_log(*app.log);
}

void draw_log_header(AppState& app, float width) {
    const float row_top = ImGui::GetCursorPosY();
    {
        FontScope font(Family::Semibold, 17.0f);
        // The title is centred vertically in the row's kInteractHeight.
        ImGui::SetCursorPosY(row_top + (kInteractHeight - ImGui::GetFontSize()) / 2);
        colored_text("Nhật ký", palette::kText);
    }
    if (task_running(*app.task)) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top + (kInteractHeight - 14.0f) / 2);
        draw_spinner(14.0f);
        ImGui::SameLine();
        // The stop button sits at the top of the row, like the toolbar buttons.
        ImGui::SetCursorPosY(row_top);
        const ButtonStyle stop{palette::kError, palette::kStopFill, Rgba{38, 9, 7, 38}, Rgba{51, 12, 10, 51}};
        if (styled_button("Dừng", stop)) stop_task(task_shared(app));
    }
    draw_log_toolbar(app, width, row_top);
    // The cursor is moved below the header row whatever height the row's items left it at.
    ImGui::SetCursorPosY(row_top + kInteractHeight + ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace

void draw_log_card(AppState& app, ImVec2 size) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8.0f));
    const float top = ImGui::GetCursorPosY();
    const float width = size.x;
    const float height = size.y;
    ImGui::BeginGroup();
    draw_log_header(app, width);
    {
        std::lock_guard lock(app.log->mutex);
        // The view is synced while the log's lock is held, so the text and its generation belong
        // together.
        app.install.log_view.sync(app.log->text, app.log->generation);
    }
    // The log view gets whatever height the header left, but never less than 1. Example: a card
    // 300 high whose header used 44 leaves 256.
    float rest = std::max(height - (ImGui::GetCursorPosY() - top), 1.0f);
    app.install.log_view.draw("log_text", ImVec2(width, rest));
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

}  // namespace brenvik::gui
