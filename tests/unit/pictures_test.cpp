// Picture decoding.
#include <gtest/gtest.h>

#include "gui/toolkit/pictures.hpp"
#include "platform/assets.hpp"

using namespace brenvik;
using namespace brenvik::gui;

// The logo asset must decode to 512 x 512 pixels of four bytes each; a truncated copy and empty
// input must both fail, the truncated one with a non-empty message.
TEST(Pictures, TheLogoDecodesAndDamagedBytesGiveTheDecodersText) {
    auto logo = decode_image(asset("logo.png"));
    ASSERT_TRUE(logo.has_value()) << logo.error();
    EXPECT_EQ(logo->width, 512);
    EXPECT_EQ(logo->height, 512);
    EXPECT_EQ(logo->rgba.size(), 512u * 512u * 4u);

    // Only the first 100 bytes of the logo are kept.
    auto damaged = decode_image(asset("logo.png").substr(0, 100));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_FALSE(damaged.error().empty());
    EXPECT_FALSE(decode_image("").has_value());
}
