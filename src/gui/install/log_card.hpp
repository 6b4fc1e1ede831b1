#pragma once
// The install page's log card: its header ("Nhật ký", the stop button while a task runs, the
// tool check and clear buttons) above the running log.
#include "gui/app.hpp"
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// The log card's content, filling `size`.
void draw_log_card(AppState& app, ImVec2 size);

}  // namespace brenvik::gui
