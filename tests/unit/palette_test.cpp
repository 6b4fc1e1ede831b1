// The window's colours: the fixed-point tints and what reaches the renderer.
#include <gtest/gtest.h>

#include "gui/toolkit/palette.hpp"

using namespace brenvik::gui;

TEST(Palette, ChipAndCardTintsFollowTheFixedPointRule) {
    struct Case {
        std::uint32_t colour;
        Rgba chip;
        Rgba card;
    };
    // Every expected channel stays at or below its alpha (36 for chips, 18 for cards), so these
    // are premultiplied values, and any change in rounding shows here as a one-step difference.
    const Case cases[] = {
        {0x34c759, {7, 28, 12, 36}, {4, 14, 6, 18}},
        {0xff9500, {36, 21, 0, 36}, {18, 10, 0, 18}},
        {0xff3b30, {36, 8, 7, 36}, {18, 4, 3, 18}},
        {0x8e8e93, {20, 20, 21, 36}, {10, 10, 10, 18}},
        {0x7c4dff, {17, 11, 36, 36}, {9, 5, 18, 18}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip_fill(rgb(c.colour)), c.chip) << std::hex << c.colour;
        EXPECT_EQ(tinted_card_fill(rgb(c.colour)), c.card) << std::hex << c.colour;
    }
}

TEST(Palette, PremultipliedColoursReachTheRendererAsStraightAlpha) {
    // An opaque colour passes through unchanged.
    EXPECT_EQ(to_imu32(rgb(0x7c4dff)), IM_COL32(0x7c, 0x4d, 0xff, 255));
    // The accent tint (15, 9, 31, 31) is the accent at alpha 31.
    ImU32 tint = to_imu32(palette::kAccentTint);
    EXPECT_EQ((tint >> IM_COL32_A_SHIFT) & 0xff, 31u);
    // Dividing by alpha 31 loses precision, so the recovered channels are checked only to within
    // 2.
    EXPECT_NEAR(static_cast<int>((tint >> IM_COL32_R_SHIFT) & 0xff), 0x7c, 2);
    EXPECT_NEAR(static_cast<int>((tint >> IM_COL32_B_SHIFT) & 0xff), 0xff, 2);
    // A zero alpha must give an all-zero colour.
    EXPECT_EQ(to_imu32(Rgba{0, 0, 0, 0}), 0u);
}
