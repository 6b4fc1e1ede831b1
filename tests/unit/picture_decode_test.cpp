#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <png.h>
#include <turbojpeg.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/picture_decode.hpp"
#include "support/png_bytes.hpp"

using namespace brenvik;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

// A 16-bit PNG written by hand (unfiltered rows, in Adam7's seven passes when interlaced) whose
// sample c of pixel (x, y) is `sample(x, y, c)` * 257: an 8-bit reading of it must give back `sample`.
template <typename Sample>
std::string png16(int width, int height, int colour_type, bool interlaced, Sample sample) {
    const int channels = colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                                    {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                                    {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::string raw;
    for (const Pass& p : passes) {
        if (p.x0 >= width) continue;
        for (int y = p.y0; y < height; y += p.dy) {
            raw += '\0';
            for (int x = p.x0; x < width; x += p.dx)
                for (int c = 0; c < channels; ++c) raw += std::string(2, char(sample(x, y, c)));
        }
    }
    return kPngSignature + png_header(width, height, 16, colour_type, interlaced) + png_chunk("IDAT", deflated(raw)) +
           png_chunk("IEND", "");
}

using Sample = int (*)(int x, int y, int c);

// An 8-bit RGB or RGBA PNG whose sample c of pixel (x, y) is `sample(x, y, c)`, written by libpng,
// interlaced or not.
std::string png8(int width, int height, int channels, bool interlaced, Sample sample) {
    std::string out;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) {
        rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) rows[y][x * channels + c] = static_cast<unsigned char>(sample(x, y, c));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Gradients, fine lines, hard edges and grain, as a photograph of a device has them.
int photo_like(int x, int y, int c) {
    const double smooth = 120 + 70 * std::sin(x / 97.0 + c) * std::cos(y / 61.0 - c);
    const int lines = x % 7 == 0 || y % 11 == 0 ? -60 : 0;
    const int edge = (x / 150 + y / 90) % 3 == 0 ? 40 : 0;
    const int grain = static_cast<int>((static_cast<unsigned>(x * 73856093) ^ static_cast<unsigned>(y * 19349663) ^
                                        static_cast<unsigned>(c * 83492791)) % 41) - 20;
    return std::clamp(static_cast<int>(smooth) + lines + edge + grain, 0, 255);
}

// The mean absolute difference of two pictures of one size, over every channel.
double mean_difference(const DecodedImage& a, const DecodedImage& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a.rgba[i])) -
                        static_cast<int>(static_cast<unsigned char>(b.rgba[i])));
    return sum / static_cast<double>(a.rgba.size());
}

// The box the window reduces pictures to.
constexpr PictureBox kBox{136, 180};

// An 8-bit grey PNG of w x h black pixels with the given chunks before its pixels.
std::string grey_png_with(int width, int height, const std::string& chunks) {
    return kPngSignature + png_header(width, height, 8, 0, false) + chunks +
           png_chunk("IDAT", deflated(std::string(static_cast<std::size_t>(width + 1) * height, '\0'))) +
           png_chunk("IEND", "");
}

// A grey JPEG of one shade, progressive as cameras and image editors save large pictures, or
// baseline (grey: one component, so that the test encodes it quickly).
std::string grey_jpeg(int width, int height, unsigned char shade, bool progressive) {
    const std::string pixels(static_cast<std::size_t>(width) * height, char(shade));
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder.get(), reinterpret_cast<const unsigned char*>(pixels.data()), width, 0, height, TJPF_GRAY,
                    &jpeg, &size, TJSAMP_GRAY, 90, progressive ? TJFLAG_PROGRESSIVE : 0) != 0)
        return {};
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return out;
}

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
        // Chunk lengths past the bytes: libpng allocates (and clears) what the length says first.
        {"text chunk of 2 GiB in 46 bytes", kPngSignature + png_header(2, 2, 8, 2, false) +
                                                big_endian(0x7fffffff) + "tEXthello"},
        {"palette chunk longer than the rest", grey_png_with(2, 2, big_endian(600) + "PLTE" + std::string(30, 'p'))},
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

TEST(PictureDecode, PngChunkLengthsAreCheckedBeforeTheDecoderAllocates) {
    // The lengths are refused by the walk over the chunks, not by libpng after it allocated.
    const std::string huge_text = png_header(2, 2, 8, 2, false) + big_endian(0x7fffffff) + "iTXtxxxxx";
    EXPECT_EQ(decode_image(kPngSignature + huge_text).error(), "PNG chunk runs past the picture");
    const std::string huge_frame = png_header(2, 2, 8, 2, false) + big_endian(0x7fffffff) + "fdATxxxxx";
    EXPECT_EQ(decode_image(kPngSignature + huge_frame).error(), "PNG chunk runs past the picture");
}

TEST(PictureDecode, PngsWithLargeMetadataOrAnimationShow) {
    // Chunks of every kind over a mebibyte, as real pictures carry them: XMP in an iTXt, a
    // compressed comment, a suggested palette, EXIF, a colour profile, a chunk of another program.
    const std::string noise = [] {
        std::string bytes(std::size_t{3} << 20, '\0');
        std::uint32_t state = 12345;
        for (char& c : bytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
        return bytes;
    }();
    const std::string xmp = "XML:com.adobe.xmp" + std::string(5, '\0') + "<x:xmpmeta>" + std::string(2 << 20, ' ');
    const struct {
        const char* what;
        std::string chunks;
    } pictures[] = {
        {"XMP in iTXt", png_chunk("iTXt", xmp)},
        {"tEXt", png_chunk("tEXt", "Comment" + std::string(1, '\0') + noise.substr(0, 2 << 20))},
        {"zTXt inflating to 64 MiB", png_chunk("zTXt", "Comment" + std::string(2, '\0') +
                                                           deflated(std::string(std::size_t{64} << 20, 'z')))},
        {"sPLT", png_chunk("sPLT", "palette" + std::string(1, '\0') + '\x08' + std::string(6 * 300000, 's'))},
        {"eXIf", png_chunk("eXIf", "MM" + noise.substr(0, 2 << 20))},
        {"iCCP", png_chunk("iCCP", "icc" + std::string(2, '\0') + deflated(noise.substr(0, 2 << 20)))},
        {"private chunk", png_chunk("prVt", noise)},
    };
    std::string black;
    for (int i = 0; i < 3 * 2; ++i) black += std::string("\0\0\0\xff", 4);
    for (const auto& p : pictures) {
        // Before the pixels and after them.
        const std::string before = grey_png_with(3, 2, p.chunks);
        const std::string plain = grey_png_with(3, 2, "");
        const std::string after = plain.substr(0, plain.size() - 12) + p.chunks + png_chunk("IEND", "");
        for (const std::string& png : {before, after}) {
            auto decoded = decode_image(png);
            ASSERT_TRUE(decoded.has_value()) << p.what << ": " << decoded.error();
            EXPECT_EQ(decoded->rgba, black) << p.what;
        }
    }

    // An animated PNG shows its first frame, its next frame's data in one fdAT over a mebibyte.
    const auto rgb_rows = [](int side, const std::string& pixels) {
        std::string raw;
        for (int y = 0; y < side; ++y) raw += '\0' + pixels.substr(static_cast<std::size_t>(y) * side * 3, side * 3);
        return raw;
    };
    constexpr int kSide = 1024;
    const std::string red_frame = [&] {
        std::string px;
        for (int i = 0; i < kSide * kSide; ++i) px.append("\xff\x00\x00", 3);
        return rgb_rows(kSide, px);
    }();
    const auto frame_control = [](std::uint32_t sequence) {
        return png_chunk("fcTL", big_endian(sequence) + big_endian(kSide) + big_endian(kSide) + big_endian(0) +
                                     big_endian(0) + std::string("\x00\x01\x00\x0a\x00\x00", 6));
    };
    const std::string second_frame = deflated(rgb_rows(kSide, noise));
    ASSERT_GT(second_frame.size(), std::size_t{1} << 20);
    const std::string apng = kPngSignature + png_header(kSide, kSide, 8, 2, false) +
                             png_chunk("acTL", big_endian(2) + big_endian(0)) + frame_control(0) +
                             png_chunk("IDAT", deflated(red_frame)) + frame_control(1) +
                             png_chunk("fdAT", big_endian(2) + second_frame) + png_chunk("IEND", "");
    auto decoded = decode_image(apng, kMaxPictureSide, {136, 180});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->width, 136);
    const auto* p = reinterpret_cast<const unsigned char*>(decoded->rgba.data()) + (68 * 136 + 68) * 4;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), std::string("\xff\x00\x00\xff", 4));
}

TEST(PictureDecode, EightBitPngsComeOutAsLibpngsOwnRgbaReadingGivesThem) {
    // libpng's simplified reader is the reference for every layout of 8 bits or fewer: palettes
    // with transparency, packed grey, a transparent colour key, a gamma tag, interlacing.
    const auto rows = [](int width, int height, int bytes_per_row, auto byte) {
        std::string raw;
        for (int y = 0; y < height; ++y) {
            raw += '\0';
            for (int i = 0; i < bytes_per_row; ++i) raw += static_cast<char>(byte(i, y));
        }
        return deflated(raw);
    };
    const auto png = [](int width, int height, int depth, int colour_type, const std::string& chunks,
                        const std::string& pixels) {
        return kPngSignature + png_header(width, height, depth, colour_type, false) + chunks +
               png_chunk("IDAT", pixels) + png_chunk("IEND", "");
    };
    std::string palette;
    for (int i = 0; i < 4; ++i) palette += {char(60 * i), char(255 - 60 * i), char(30 * i)};
    const auto mixed = [](int i, int y) { return (i * 37 + y * 91) % 256; };
    const struct {
        const char* what;
        std::string bytes;
    } pictures[] = {
        {"palette of 2 bits with transparency",
         png(5, 3, 2, 3, png_chunk("PLTE", palette) + png_chunk("tRNS", std::string("\x00\x80\xff", 3)),
             rows(5, 3, 2, mixed))},
        {"grey of 1 bit", png(9, 2, 1, 0, "", rows(9, 2, 2, mixed))},
        {"grey of 4 bits", png(5, 2, 4, 0, "", rows(5, 2, 3, mixed))},
        {"grey with a transparent shade",
         png(4, 2, 8, 0, png_chunk("tRNS", std::string("\x00\x25", 2)),
             rows(4, 2, 4, [&](int i, int y) { return i == 1 ? 0x25 : mixed(i, y); }))},
        {"grey and alpha", png(3, 2, 8, 4, "", rows(3, 2, 6, mixed))},
        {"RGB with a transparent colour",
         png(3, 2, 8, 2, png_chunk("tRNS", std::string("\x00\x25\x00\x4a\x00\x6f", 6)),
             rows(3, 2, 9, [&](int i, int y) { return i < 3 ? 0x25 * (i + 1) : mixed(i, y); }))},
        {"RGB tagged as linear light", png(3, 2, 8, 2, png_chunk("gAMA", big_endian(100000)), rows(3, 2, 9, mixed))},
        {"RGBA tagged gamma 1/1.8", png(3, 2, 8, 6, png_chunk("gAMA", big_endian(55556)), rows(3, 2, 12, mixed))},
        {"RGBA tagged sRGB", png(3, 2, 8, 6, png_chunk("sRGB", std::string(1, '\0')), rows(3, 2, 12, mixed))},
    };
    for (const auto& p : pictures) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, p.bytes.data(), p.bytes.size()))
            << p.what << ": " << image.message;
        image.format = PNG_FORMAT_RGBA;
        std::string expected(PNG_IMAGE_SIZE(image), '\0');
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr))
            << p.what << ": " << image.message;
        auto decoded = decode_image(p.bytes);
        ASSERT_TRUE(decoded.has_value()) << p.what << ": " << decoded.error();
        EXPECT_EQ(decoded->rgba, expected) << p.what;
    }
}

TEST(PictureDecode, SixteenBitPngsComeOutAsImageViewersShowThem) {
    // Samples without a colour tag are sRGB (not linear light), and interlaced rows land where
    // they belong. Pixel (x, y), channel c holds (40y + 10x + 3c) mod 256 in its high and low
    // byte; alpha, where there is one, is 255 - 32y.
    constexpr int kWidth = 3, kHeight = 6;
    const auto sample = [](int x, int y, int c) { return (40 * y + 10 * x + 3 * c) % 256; };
    const struct {
        const char* what;
        int colour_type;
        int channels;
    } kinds[] = {{"grey", 0, 1}, {"grey and alpha", 4, 2}, {"RGB", 2, 3}, {"RGBA", 6, 4}};
    for (const auto& kind : kinds) {
        const bool alpha = kind.channels % 2 == 0;
        const auto written = [&](int x, int y, int c) {
            return alpha && c == kind.channels - 1 ? 255 - 32 * y : sample(x, y, c);
        };
        for (const bool interlaced : {false, true}) {
            const std::string what = std::string(kind.what) + (interlaced ? ", interlaced" : "");
            auto decoded = decode_image(png16(kWidth, kHeight, kind.colour_type, interlaced, written));
            ASSERT_TRUE(decoded.has_value()) << what << ": " << decoded.error();
            ASSERT_EQ(decoded->rgba.size(), std::size_t{kWidth * kHeight * 4}) << what;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const auto* p = reinterpret_cast<const unsigned char*>(decoded->rgba.data()) + (y * kWidth + x) * 4;
                    const bool colour = kind.channels >= 3;
                    const std::string at = what + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c], sample(x, y, colour ? c : 0)) << at << " channel " << c;
                    EXPECT_EQ(p[3], alpha ? 255 - 32 * y : 255) << at << " alpha";
                }
            }
        }
    }
}

TEST(PictureDecode, JpegsAreDecodedAtTheSmallestScaleThatCoversTheBox) {
    const struct {
        int width, height;
        PictureBox box, expected;
    } cases[] = {
        {8192, 8192, {136, 180}, {1024, 1024}},  // 1/8 still covers the fitted 136 x 136
        {1000, 600, {136, 180}, {250, 150}},     // 1/8 gives 125 x 75, narrower than 136 x 82
        {1088, 1440, {136, 180}, {136, 180}},    // exactly 1/8
        {100, 50, {136, 180}, {100, 50}},        // small pictures are never enlarged
        {8192, 8192, {}, {8192, 8192}},          // no box: the whole picture
    };
    for (const auto& c : cases) {
        const PictureBox size = jpeg_decode_size(c.width, c.height, c.box);
        EXPECT_EQ(size.width, c.expected.width) << c.width << " x " << c.height;
        EXPECT_EQ(size.height, c.expected.height) << c.width << " x " << c.height;
    }
    // A progressive picture of the largest size comes out reduced to the box, its shade kept.
    const std::string jpeg = grey_jpeg(kMaxPictureSide, kMaxPictureSide, 120, true);
    ASSERT_FALSE(jpeg.empty());
    auto decoded = decode_image(jpeg, kMaxPictureSide, {136, 180});
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 136);
    EXPECT_EQ(decoded->height, 136);
    ASSERT_EQ(decoded->rgba.size(), std::size_t{136 * 136 * 4});
    const auto* p = reinterpret_cast<const unsigned char*>(decoded->rgba.data()) + (68 * 136 + 68) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 120, 2) << c;
    EXPECT_EQ(p[3], 255);
}

TEST(PictureDecode, InterlacedPngsShownSmallComeOutAsTheirTwinsNotInterlaced) {
    // Every pixel counts, whichever pass brings it: a 1-pixel checkerboard of black and white is
    // grey, not the black of its first pass.
    const struct {
        const char* what;
        int channels;
        Sample sample;
    } kinds[] = {
        {"1-pixel checkerboard", 3, [](int x, int y, int) { return (x + y) % 2 ? 255 : 0; }},
        {"1-pixel stripes", 3, [](int, int y, int c) { return y % 2 ? 250 : 10 * c; }},
        {"photo-like picture", 3, photo_like},
        {"photo-like picture with alpha", 4,
         [](int x, int y, int c) { return c == 3 ? (x * 7 / 11 + y / 3) % 256 : photo_like(x, y, c); }},
    };
    for (const int side : {1100, 3000}) {
        for (const auto& kind : kinds) {
            const bool checkerboard = &kind == &kinds[0];
            const std::string what = fmt::format("{} of {} px", kind.what, side);
            auto plain = decode_image(png8(side, side, kind.channels, false, kind.sample), kMaxPictureSide, kBox);
            auto interlaced = decode_image(png8(side, side, kind.channels, true, kind.sample), kMaxPictureSide, kBox);
            ASSERT_TRUE(plain.has_value()) << what << ": " << plain.error();
            ASSERT_TRUE(interlaced.has_value()) << what << ": " << interlaced.error();
            ASSERT_EQ(interlaced->width, plain->width) << what;
            ASSERT_EQ(interlaced->height, plain->height) << what;
            EXPECT_EQ(plain->width, 136) << what;
            EXPECT_LT(mean_difference(*interlaced, *plain), 4.0) << what;
            if (checkerboard) {
                const auto* middle = reinterpret_cast<const unsigned char*>(interlaced->rgba.data()) + (68 * 136 + 68) * 4;
                EXPECT_NEAR(middle[0], 188, 4) << what << ": half the light of white";
            }
        }
    }
}

TEST(PictureDecode, EachDecodeWaitsForWhatItsPictureNeeds) {
    MemoryBudget budget(100);
    std::atomic<bool> second_granted = false;
    {
        auto first = budget.reserve(60);
        std::thread second([&] {
            auto r = budget.reserve(60);
            second_granted = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(second_granted);
        EXPECT_EQ(budget.in_use(), 60u);
        {
            auto small = budget.reserve(40);  // fits beside the first
            EXPECT_EQ(budget.in_use(), 100u);
        }
        EXPECT_FALSE(second_granted);
        { auto released = std::move(first); }
        second.join();
        EXPECT_TRUE(second_granted);
    }
    EXPECT_EQ(budget.in_use(), 0u);
    {
        // More than the whole budget runs alone rather than never.
        auto whole = budget.reserve(1000);
        EXPECT_EQ(budget.in_use(), 100u);
    }

    // The window's box, under a 64 MiB budget of which 56 MiB are taken.
    MemoryBudget pictures(std::size_t{64} << 20);
    std::optional<MemoryBudget::Reservation> taken = pictures.reserve(std::size_t{56} << 20);
    const auto decode_while_taken = [&](const std::string& bytes, PictureBox box, bool expect_wait) {
        auto job = std::async(std::launch::async, [&] { return decode_image(bytes, kMaxPictureSide, box, &pictures); });
        // A decode that needs no more than what is free ends without the rest (60 s: a hang guard);
        // one that waits has been granted nothing.
        const bool ended = job.wait_for(expect_wait ? 500ms : 60s) == std::future_status::ready;
        const bool waited = !ended && pictures.in_use() == std::size_t{56} << 20;
        taken.reset();
        auto decoded = job.get();
        taken.emplace(pictures.reserve(std::size_t{56} << 20));
        return std::pair(waited, std::move(decoded));
    };
    const auto gradient = [](int x, int y, int c) { return (x / 16 + y / 16 + 50 * c) % 256; };
    const std::string big_interlaced = png16(2048, 2048, 6, true, gradient);
    const struct {
        const char* what;
        std::string bytes;
        PictureBox box;
        bool waits;
    } cases[] = {
        // A baseline JPEG is decoded a row of blocks at a time, at 1/8 scale: a few MiB.
        {"baseline 8192 x 8192 JPEG", grey_jpeg(kMaxPictureSide, kMaxPictureSide, 90, false), kBox, false},
        // An interlaced PNG shown small is averaged into a grid as it is read: a few MiB.
        {"interlaced 16-bit 2048 x 2048 PNG, shown small", big_interlaced, kBox, false},
        // Read whole, the same picture needs its 16 MiB of pixels: it waits for them.
        {"interlaced 16-bit 2048 x 2048 PNG, whole", big_interlaced, {}, true},
    };
    for (const auto& c : cases) {
        auto [waited, decoded] = decode_while_taken(c.bytes, c.box, c.waits);
        EXPECT_EQ(waited, c.waits) << c.what;
        EXPECT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
    }
    // Shown small, the big PNG still has the colours of its gradient.
    auto small = decode_image(big_interlaced, kMaxPictureSide, kBox, &pictures);
    ASSERT_TRUE(small.has_value()) << small.error();
    ASSERT_EQ(small->width, 136);
    const auto* middle = reinterpret_cast<const unsigned char*>(small->rgba.data()) + (68 * 136 + 68) * 4;
    EXPECT_NEAR(middle[0], gradient(1024, 1024, 0), 3);
    EXPECT_NEAR(middle[1], gradient(1024, 1024, 1), 3);

    // A progressive picture keeps 128 MiB of coefficients at any scale: more than the whole
    // budget, it waits until nothing else holds any of it, then runs alone.
    {
        auto [waited, progressive] =
            decode_while_taken(grey_jpeg(kMaxPictureSide, kMaxPictureSide, 90, true), kBox, true);
        EXPECT_TRUE(waited);
        EXPECT_TRUE(progressive.has_value()) << progressive.error();
    }
    taken.reset();
    EXPECT_EQ(pictures.in_use(), 0u);

    // The shared budget by default: while it is all taken, a picture waits.
    std::atomic<bool> decoded = false;
    std::thread decoder;
    {
        auto everything = decode_memory_budget().reserve(kDecodeMemory);
        decoder = std::thread([&] {
            EXPECT_TRUE(decode_image(solid_jpeg(8, 8, 0, 0, 0)).has_value());
            decoded = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(decoded);
    }
    decoder.join();
    EXPECT_TRUE(decoded);
    EXPECT_EQ(decode_memory_budget().in_use(), 0u);
}
