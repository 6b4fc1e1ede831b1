#pragma once
// The window's fonts: "regular" (Be Vietnam Pro Regular) heads the proportional family, "semibold"
// (Be Vietnam Pro SemiBold) heads its own family, and the monospace family keeps the toolkit's
// default font. The toolkit rasterises fonts at fixed sizes, so every size the screens use is
// loaded once at start.
#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

enum class Family { Proportional, Semibold, Monospace };

// Text sizes of the theme.
inline constexpr float kSmallSize = 12.0f;
inline constexpr float kBodySize = 14.0f;
inline constexpr float kButtonSize = 14.0f;
inline constexpr float kHeadingSize = 22.0f;
inline constexpr float kMonospaceSize = 11.5f;

// Builds an atlas holding every font at every size the screens use. Needs no toolkit context, so
// it can run on another thread while the window opens. The font bytes are used in place (they
// live in the executable).
ImFontAtlas* build_font_atlas();

// Makes body-size "regular" the default font of the current toolkit context, whose atlas is the
// one built above.
void install_fonts(ImGuiIO& io);

// The loaded font of the family closest to the size.
ImFont* font(Family family, float size);

// Pushes a font for the lifetime of the scope.
class FontScope {
public:
    FontScope(Family family, float size) { ImGui::PushFont(font(family, size)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

}  // namespace brenvik::gui
