#pragma once
// The window's frame: top bar with the page switch, bottom bar, and the central panel with the
// install page or the gallery; the floating windows over them.
#include "gui/app.hpp"
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// Size of the page switch and the rectangle of its segment `index` (0 or 1) for a switch at `min`.
inline const ImVec2 kPageSwitchSize{308, 40};
ImRect page_segment_rect(ImVec2 min, int index);

// Draws one frame.
void update_main_window(AppState& app);

}  // namespace brenvik::gui
