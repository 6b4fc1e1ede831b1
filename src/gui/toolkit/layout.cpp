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

}  // namespace brenvik::gui
