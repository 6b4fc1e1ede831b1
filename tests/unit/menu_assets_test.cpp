/*
 * Checks the embedded boot-menu assets table: its row order and local file names, the header
 * fields and drawn content of its 32-bit bitmap pictures, and the layout and Vietnamese coverage
 * of its two binary font atlases. Every test reads fields straight out of the embedded bytes at
 * fixed offsets through small helpers, so the expected offsets here spell out each format's
 * layout. Row indices are hard-coded: 0 and 3–5 are pictures, 1 and 2 are fonts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "engine/menu_assets.hpp"

using namespace brenvik;

namespace {

// memcpy reads from any offset without an alignment requirement; the value comes out in host byte
// order.
std::uint32_t u32(std::string_view b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// Decodes a UTF-8 text into code points.
std::vector<std::uint32_t> code_points(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone, and continuation bytes are not checked, so
        // the input must be well-formed UTF-8 as the test's own letters are.
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For "Đ" (C4 90): (0x04 << 6) | 0x10 = U+0110.
        std::uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

TEST(MenuAssets, TableOrderAndLocalNames) {
    auto rows = menu_assets();
    std::vector<std::string_view> names;
    for (const auto& r : rows) names.push_back(r.name);
    // The order matters because the other tests index rows by position.
    EXPECT_EQ(names, (std::vector<std::string_view>{"logo.bmp", "font-semibold.bin", "font-regular.bin",
                                                    "icons/macos.bmp", "icons/hyperos.bmp", "icons/ipados.bmp"}));
    // A subdirectory's slash becomes a dash; a name without one is kept as is.
    EXPECT_EQ(menu_asset_local_name("icons/macos.bmp"), "icons-macos.bmp");
    EXPECT_EQ(menu_asset_local_name("logo.bmp"), "logo.bmp");
}

TEST(MenuAssets, PicturesAre32BitTopDownBitmaps) {
    auto rows = menu_assets();
    struct Case {
        std::size_t row;
        std::int32_t side;
        std::size_t bytes;
    } cases[] = {{0, 420, 705738}, {3, 256, 262282}, {4, 256, 262282}, {5, 256, 262282}};
    for (const auto& c : cases) {
        std::string_view b = rows[c.row].bytes;
        SCOPED_TRACE(std::string(rows[c.row].name));
        ASSERT_EQ(b.size(), c.bytes);
        EXPECT_EQ(b.substr(0, 2), "BM");
        // BMP header fields: file size at 2, pixel data offset at 10, info header size at 14 (124
        // for a V5 header, so 14 + 124 = 138), width at 18, height at 22, bits per pixel at 28.
        EXPECT_EQ(u32(b, 2), c.bytes);
        EXPECT_EQ(u32(b, 10), 138u);  // pixels right after the V5 header
        EXPECT_EQ(u32(b, 14), 124u);
        EXPECT_EQ(static_cast<std::int32_t>(u32(b, 18)), c.side);
        EXPECT_EQ(static_cast<std::int32_t>(u32(b, 22)), -c.side);  // negative: rows top-down
        EXPECT_EQ(u16(b, 28), 32);
        // Something is drawn: the centre pixel is opaque, a corner transparent.
        std::size_t centre = 138 + (static_cast<std::size_t>(c.side / 2) * c.side + c.side / 2) * 4;
        EXPECT_EQ(static_cast<unsigned char>(b[centre + 3]), 255);
        EXPECT_EQ(static_cast<unsigned char>(b[138 + 3]), 0);
    }
    // The three icons must be different pictures, not one image repeated.
    EXPECT_NE(rows[3].bytes, rows[4].bytes);
    EXPECT_NE(rows[4].bytes, rows[5].bytes);
}

TEST(MenuAssets, FontAtlasesCoverVietnamese) {
    auto rows = menu_assets();
    const std::string_view letters =
        "AĂÂBCDĐEÊGHIKLMNOÔƠPQRSTUƯVXYaăâbcdđeêghiklmnoôơpqrstuưvxy"
        "àáảãạằắẳẵặầấẩẫậèéẻẽẹềếểễệìíỉĩịòóỏõọồốổỗộờớởỡợùúủũụừứửữựỳýỷỹỵ"
        "ÀÁẢÃẠẰẮẲẴẶẦẤẨẪẬÈÉẺẼẸỀẾỂỄỆÌÍỈĨỊÒÓỎÕỌỒỐỔỖỘỜỚỞỠỢÙÚỦŨỤỪỨỬỮỰỲÝỶỸỴ0123456789 .,:;!?()-'\"";
    // Indexed by row number, so slot 0 is unused.
    const std::size_t sizes[] = {0, 1070925, 472361};
    for (std::size_t row : {1u, 2u}) {
        std::string_view b = rows[row].bytes;
        SCOPED_TRACE(std::string(rows[row].name));
        ASSERT_EQ(b.size(), sizes[row]);
        // Header as read here: an 8-byte tag, a u16 at 8 compared between the fonts, atlas width
        // at 16, height at 18, glyph count at 20; then 18-byte glyph records and one byte per
        // atlas pixel.
        EXPECT_EQ(b.substr(0, 8), "BKFONT01");
        std::size_t width = u16(b, 16), height = u16(b, 18), count = u32(b, 20);
        ASSERT_EQ(b.size(), 24 + 18 * count + width * height);
        std::set<std::uint32_t> covered;
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = 24 + 18 * i;
            std::uint32_t cp = u32(b, at);
            // Strictly increasing from 0 also rules out a record for code point 0.
            EXPECT_GT(cp, previous);  // sorted, no duplicates
            previous = cp;
            covered.insert(cp);
            // Each record: code point at 0, atlas rectangle x, y, w, h at 4–10, pen advance at 16;
            // the rectangle must lie inside the atlas.
            std::size_t x = u16(b, at + 4), y = u16(b, at + 6), w = u16(b, at + 8), h = u16(b, at + 10);
            EXPECT_LE(x + w, width);
            EXPECT_LE(y + h, height);
            // Every glyph but the combining tone marks moves the pen.
            if (cp < 0x300 || cp > 0x36F) EXPECT_GT(u16(b, at + 16), 0) << cp;
        }
        // Every code point of the letter list, decoded, must have a record.
        for (std::uint32_t cp : code_points(letters)) EXPECT_TRUE(covered.contains(cp)) << "U+" << std::hex << cp;
    }
    // The field at 8 must be larger in the semibold atlas than in the regular one.
    EXPECT_GT(u16(rows[1].bytes, 8), u16(rows[2].bytes, 8));  // titles are set larger
}
