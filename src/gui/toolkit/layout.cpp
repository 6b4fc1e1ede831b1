#include "gui/toolkit/layout.hpp"

namespace brenvik::gui {

bool begin_area(const char* id, const ImRect& r, ImGuiWindowFlags flags) {
    ImGui::SetCursorScreenPos(r.Min);
    return ImGui::BeginChild(id, r.GetSize(), false, flags | ImGuiWindowFlags_NoBackground);
}

AreaRightEdge::AreaRightEdge(float right) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    content_right_ = window->ContentRegionRect.Max.x;
    work_right_ = window->WorkRect.Max.x;
    window->ContentRegionRect.Max.x = right;
    window->WorkRect.Max.x = right;
}

AreaRightEdge::~AreaRightEdge() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->ContentRegionRect.Max.x = content_right_;
    window->WorkRect.Max.x = work_right_;
}

void draw_rows_in_view(std::size_t count, const std::function<RowSize(std::size_t)>& size,
                       const std::function<void(std::size_t)>& draw) {
    if (count == 0) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const ImRect view = window->ClipRect;
    const float x = window->DC.CursorPos.x;
    // Where row i would start, as the toolkit places an item below the last one (whole points).
    float y = window->DC.CursorPos.y;
    std::size_t i = 0;
    RowSize row = size(0);
    // Above the view: only their heights.
    while (i + 1 < count && y + row.lead + row.height < view.Min.y) {
        y = IM_FLOOR(y + row.lead + row.height + spacing);
        row = size(++i);
    }
    // In the view: drawn.
    while (i < count && y + row.lead < view.Max.y) {
        ImGui::SetCursorScreenPos(ImVec2(x, y + row.lead));
        draw(i);
        y = window->DC.CursorPos.y;
        if (++i < count) row = size(i);
    }
    if (i == count) return;
    // Below it: one empty item where the last row ends, so that what follows comes after them all.
    while (i + 1 < count) {
        y = IM_FLOOR(y + row.lead + row.height + spacing);
        row = size(++i);
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y + row.lead));
    ImGui::Dummy(ImVec2(0, row.height));
}

void draw_uniform_rows_in_view(std::size_t count, const std::function<void(std::size_t)>& draw) {
    if (count == 0) return;
    const float top = ImGui::GetCursorScreenPos().y;
    draw(0);
    // The toolkit starts each item on a whole point, so every row advances the cursor as the first did.
    const float height = ImGui::GetCursorScreenPos().y - top - ImGui::GetStyle().ItemSpacing.y;
    draw_rows_in_view(
        count - 1, [height](std::size_t) { return RowSize{0, height}; }, [&](std::size_t i) { draw(i + 1); });
}

}  // namespace brenvik::gui
