#include "gui/toolkit/frame_settle.hpp"

#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

bool toolkit_wants_another_frame() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active) continue;
        // Windows hidden because they are out of sight (HiddenFramesCanSkipItems) stay so; these
        // two count down to a frame in which the window is shown at its measured size.
        if (w->HiddenFramesCannotSkipItems > 0 || w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) return true;
        // A window that fits its content takes its size from the last frame's content: content
        // that changed (information that arrived) resizes it only in the next frame.
        if ((w->Flags & ImGuiWindowFlags_AlwaysAutoResize) && !w->Hidden) {
            const ImVec2 next(IM_FLOOR(ImMax(w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x) - w->DC.CursorStartPos.x),
                              IM_FLOOR(ImMax(w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y) - w->DC.CursorStartPos.y));
            if ((w->ContentSizeExplicit.x == 0 && next.x != w->ContentSizeIdeal.x) ||
                (w->ContentSizeExplicit.y == 0 && next.y != w->ContentSizeIdeal.y))
                return true;
        }
    }
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* table = g.Tables.TryGetMapData(i);
        if (!table || table->LastFrameActive != g.FrameCount) continue;
        for (int c = 0; c < table->ColumnsCount; ++c)
            if (table->Columns[c].AutoFitQueue != 0 || table->Columns[c].CannotSkipItemsQueue != 0) return true;
    }
    return false;
}

}  // namespace brenvik::gui
