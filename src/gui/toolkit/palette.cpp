#include "gui/toolkit/palette.hpp"

#include <algorithm>

namespace brenvik::gui {

namespace {
// Rounds to nearest. For example, 255 at 0.14 gives 35.7 + 0.5, which is 36.
std::uint8_t scale_channel(std::uint8_t x, float f) {
    float v = static_cast<float>(x) * f + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}
}  // namespace

ImU32 to_imu32(Rgba c) {
    // Zero alpha returns transparent black and avoids dividing by zero.
    if (c.a == 0) return IM_COL32(0, 0, 0, 0);
    auto un = [&](std::uint8_t x) {
        // Removes premultiplication with rounding. For kAccentTint red, (15*255 + 15) / 31 gives
        // 123.
        return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a));
    };
    return IM_COL32(un(c.r), un(c.g), un(c.b), c.a);
}

ImVec4 to_vec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_imu32(c)); }

Rgba scale_color(Rgba c, float f) {
    return Rgba{scale_channel(c.r, f), scale_channel(c.g, f), scale_channel(c.b, f), scale_channel(c.a, f)};
}

Rgba chip_fill(Rgba c) { return scale_color(c, 0.14f); }

Rgba tinted_card_fill(Rgba c) {
    Rgba out = scale_color(c, 0.07f);
    // For kAccent, red 124 scaled by 0.07 gives 9, while alpha is fixed at 18.
    out.a = 18;
    return out;
}

}  // namespace brenvik::gui
