#include <gtest/gtest.h>

#include <string>
#include <string_view>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/picture_decode.hpp"

using namespace brenvik;

namespace {

// A JPEG of one colour, encoded here so that the test knows what the decoder must give back.
std::string solid_jpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::string pixels;
    for (int i = 0; i < width * height; ++i) pixels += {char(r), char(g), char(b)};
    std::string jpeg;
    const auto append = [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    stbi_write_jpg_to_func(append, &jpeg, width, height, 3, pixels.data(), 95);
    return jpeg;
}

}  // namespace

TEST(PictureDecode, OnlyWellFormedPngAndJpegAreDecoded) {
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        // A 16-bit binary PGM without pixel data: read past its buffer by a decoder of every format.
        {"16-bit PGM", "P5 9 9 999"},
        // A JPEG whose Huffman table has more codes than it may (base64 /9j/xAAGAH/Z).
        {"broken Huffman table", std::string("\xFF\xD8\xFF\xC4\x00\x06\x00\x7F\xD9", 9)},
        {"GIF", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)},
        {"BMP", std::string("BM\x1e\x00\x00\x00\x00\x00\x00\x00\x1a\x00\x00\x00", 14)},
        {"nothing", ""},
        {"PNG signature alone", "\x89PNG\r\n\x1a\n"},
        {"JPEG cut inside its header", solid_jpeg(8, 8, 255, 0, 0).substr(0, 40)},
    };
    for (const auto& c : refused) {
        auto decoded = decode_image(c.bytes);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_FALSE(decoded.error().empty()) << c.what;
    }
}

TEST(PictureDecode, PngPixelsComeOutAsEightBitRgba) {
    // 2 x 1 RGBA: opaque red, then half-transparent blue.
    const std::string rgba(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06\x00"
        "\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x42\x0d\x00\x0f\x7a\x03"
        "\x7e\x77\xe9\x7f\x97\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        71);
    auto decoded = decode_image(rgba);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 2);
    EXPECT_EQ(decoded->height, 1);
    EXPECT_EQ(decoded->rgba, std::string("\xff\x00\x00\xff\x00\x00\xff\x80", 8));

    // 1 x 1 grey at 16 bits per sample, white: opaque white at 8 bits.
    const std::string grey16(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x10\x00\x00"
        "\x00\x00\x6a\xee\x47\x16\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\x1f\x00\x03\x00\x01\xff\xfc\x25"
        "\xdc\x51\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        68);
    decoded = decode_image(grey16);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->rgba, std::string(4, '\xff'));
}

TEST(PictureDecode, JpegPixelsComeOutAsOpaqueRgba) {
    auto decoded = decode_image(solid_jpeg(16, 8, 255, 0, 0));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 16);
    EXPECT_EQ(decoded->height, 8);
    ASSERT_EQ(decoded->rgba.size(), 16u * 8u * 4u);
    for (std::size_t i = 0; i < decoded->rgba.size(); i += 4) {
        EXPECT_GE(static_cast<unsigned char>(decoded->rgba[i]), 240) << i;
        EXPECT_LE(static_cast<unsigned char>(decoded->rgba[i + 1]), 15) << i;
        EXPECT_EQ(static_cast<unsigned char>(decoded->rgba[i + 3]), 255) << i;
    }
}

TEST(PictureDecode, ASideLongerThanTheLimitIsRefused) {
    const std::string wide = solid_jpeg(kMaxPictureSide + 1, 1, 0, 0, 0);
    auto decoded = decode_image(wide);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), "picture too large");
    EXPECT_TRUE(decode_image(solid_jpeg(64, 1, 0, 0, 0), 64).has_value());
    EXPECT_EQ(decode_image(solid_jpeg(65, 1, 0, 0, 0), 64).error(), "picture too large");
}
