#pragma once
// The window's light theme: colours of widget states, selection, panels and floating windows,
// spacing and rounding. Applied whatever the system's own theme is.
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// Height of interactive widgets (buttons, fields) in points.
inline constexpr float kInteractHeight = 32.0f;

void apply_light_theme(ImGuiStyle& style);

// Floating windows (pop-ups, modals): white, rounded, without outline, with a soft shadow.
inline constexpr float kFloatingRadius = 20.0f;

}  // namespace brenvik::gui
