#pragma once
// Layout helpers over the toolkit's current area.
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// Opens a child area without background over `r` in screen coordinates; EndChild closes it
// whatever this returned.
bool begin_area(const char* id, const ImRect& r, ImGuiWindowFlags flags = 0);

// Narrows the current area's right end to `right` (screen x) for the lifetime of the scope, so
// that available widths, wrapping and ellipses inside a grid cell or a column end there.
class AreaRightEdge {
public:
    explicit AreaRightEdge(float right);
    ~AreaRightEdge();
    AreaRightEdge(const AreaRightEdge&) = delete;
    AreaRightEdge& operator=(const AreaRightEdge&) = delete;

private:
    float content_right_;
    float work_right_;
};

}  // namespace brenvik::gui
