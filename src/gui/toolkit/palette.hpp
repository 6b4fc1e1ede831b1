#pragma once
// The window's colours by role, and the fixed-point tints derived from them.
#include <cstdint>

#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// A colour with premultiplied channels, 0-255 each.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint32_t hex) {
    return Rgba{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
                static_cast<std::uint8_t>(hex), 255};
}

// The colour for the renderer, which blends straight (not premultiplied) alpha.
ImU32 to_imu32(Rgba c);
ImVec4 to_vec4(Rgba c);

// Each channel x becomes x * f + 0.5, clamped to 0..255 and truncated.
Rgba scale_color(Rgba c, float f);
// A chip's fill: all four channels scaled by 0.14.
Rgba chip_fill(Rgba c);
// A tinted card's fill: colour channels scaled by 0.07, alpha 18.
Rgba tinted_card_fill(Rgba c);

namespace palette {
inline constexpr Rgba kText = rgb(0x1c1c1e);
inline constexpr Rgba kSecondary = rgb(0x8e8e93);
inline constexpr Rgba kHoverText = rgb(0x636366);
inline constexpr Rgba kAccent = rgb(0x7c4dff);
inline constexpr Rgba kSuccess = rgb(0x34c759);
inline constexpr Rgba kWarning = rgb(0xff9500);
inline constexpr Rgba kError = rgb(0xff3b30);
inline constexpr Rgba kPage = rgb(0xf2f2f7);
inline constexpr Rgba kCard = rgb(0xffffff);
inline constexpr Rgba kSwitchOff = rgb(0xe5e5ea);
inline constexpr Rgba kSegmentTrack = rgb(0xe9e9ee);
inline constexpr Rgba kInactiveBadge = rgb(0xc7c7cc);
inline constexpr Rgba kDeviceBody = rgb(0x1c1c1e);
inline constexpr Rgba kPlaceholderScreen = rgb(0x3a3a3c);
inline constexpr Rgba kLogText = rgb(0x48484a);
inline constexpr Rgba kAccentTint{15, 9, 31, 31};
inline constexpr Rgba kCardShadow{0, 0, 0, 14};
inline constexpr Rgba kStopFill{26, 6, 5, 26};
}  // namespace palette

}  // namespace brenvik::gui
