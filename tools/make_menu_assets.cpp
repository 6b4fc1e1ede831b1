// Generates the pictures and font atlases that `brenvik boot-menu` copies into a payload's
// EFI/Tolvex folder:
//
//   logo.bmp            420 x 420, 32 bits per pixel (BGRA), rows top-down
//   icons/macos.bmp     256 x 256, same layout
//   icons/hyperos.bmp   256 x 256
//   icons/ipados.bmp    256 x 256
//   font-semibold.bin   glyph atlas of Be Vietnam Pro SemiBold (titles), 1,070,925 bytes
//   font-regular.bin    glyph atlas of Be Vietnam Pro Regular (everything else), 472,361 bytes
//
// Usage: make_menu_assets FONTS_DIR OUT_DIR
// The output is deterministic, so regenerating leaves committed files unchanged.
//
// BMP layout: BITMAPFILEHEADER (14 bytes) + BITMAPV5HEADER (124 bytes), pixel data at offset 138,
// BI_BITFIELDS with masks R 0x00FF0000, G 0x0000FF00, B 0x000000FF, A 0xFF000000, negative height
// (top-down rows), straight (not premultiplied) alpha.
//
// Font atlas format "BKFONT01" (all integers little-endian):
//
//   offset  size  field
//   0       8     magic "BKFONT01"
//   8       2     u16 pixel height the glyphs were rendered at
//   10      2     i16 ascent in pixels (above the baseline, positive)
//   12      2     i16 descent in pixels (below the baseline, negative)
//   14      2     i16 line gap in pixels
//   16      2     u16 atlas width W
//   18      2     u16 atlas height H
//   20      4     u32 glyph count N
//   24      18*N  glyph records, sorted by code point:
//                   u32 code point
//                   u16 x, u16 y      top-left corner of the glyph's box in the atlas
//                   u16 w, u16 h      size of the box (0 x 0 for blank glyphs such as space)
//                   i16 x_offset      from the pen position to the box's left edge
//                   i16 y_offset      from the baseline to the box's top edge (negative: above)
//                   u16 advance       pen advance in 1/64 pixel
//   24+18*N W*H   the atlas: one 8-bit coverage value per pixel, rows top-down
//
// The glyph set covers printable ASCII, Latin-1, Latin Extended-A, the Vietnamese letters of
// Latin Extended-B and Latin Extended Additional, the combining tone marks and common punctuation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace fs = std::filesystem;

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// ---- pictures ------------------------------------------------------------------------------

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

Rgba mix(Rgba x, Rgba y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

Rgba hex(std::uint32_t rgb, float a = 1) {
    return {((rgb >> 16) & 255) / 255.f, ((rgb >> 8) & 255) / 255.f, (rgb & 255) / 255.f, a};
}

struct Canvas {
    int w, h;
    std::vector<Rgba> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_ * h_)) {}

    // Paints `color(x, y)` with coverage `shape(x, y)` (0..1), sampled 4 x 4 times per pixel.
    template <typename Shape, typename Color>
    void paint(Shape shape, Color color) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float cover = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) cover += shape(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
                cover /= 16;
                if (cover <= 0) continue;
                Rgba src = color(x + 0.5f, y + 0.5f);
                src.a *= cover;
                Rgba& dst = px[static_cast<std::size_t>(y * w + x)];
                float out_a = src.a + dst.a * (1 - src.a);
                if (out_a <= 0) continue;
                auto blend = [&](float s, float d) { return (s * src.a + d * dst.a * (1 - src.a)) / out_a; };
                dst = {blend(src.r, dst.r), blend(src.g, dst.g), blend(src.b, dst.b), out_a};
            }
    }

    std::vector<std::uint8_t> bmp() const {
        std::vector<std::uint8_t> out;
        std::uint32_t pixels = static_cast<std::uint32_t>(w * h * 4);
        out.push_back('B');
        out.push_back('M');
        put32(out, 138 + pixels);
        put32(out, 0);
        put32(out, 138);
        // BITMAPV5HEADER
        put32(out, 124);
        put32(out, static_cast<std::uint32_t>(w));
        put32(out, static_cast<std::uint32_t>(-h));  // negative height: rows top-down
        put16(out, 1);
        put16(out, 32);
        put32(out, 3);  // BI_BITFIELDS
        put32(out, pixels);
        put32(out, 2835);
        put32(out, 2835);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0x00FF0000);
        put32(out, 0x0000FF00);
        put32(out, 0x000000FF);
        put32(out, 0xFF000000);
        put32(out, 0x73524742);  // 'sRGB'
        for (int i = 0; i < 9 + 3; ++i) put32(out, 0);  // endpoints, gamma
        put32(out, 4);                                  // LCS_GM_IMAGES
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        for (const auto& p : px) {
            auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
            out.push_back(byte(p.b));
            out.push_back(byte(p.g));
            out.push_back(byte(p.r));
            out.push_back(byte(p.a));
        }
        return out;
    }
};

// Signed distance to a rounded rectangle given by its centre, half size and corner radius.
float rounded_rect_sd(float x, float y, float cx, float cy, float hw, float hh, float r) {
    float qx = std::fabs(x - cx) - hw + r, qy = std::fabs(y - cy) - hh + r;
    float outside = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f));
    return outside + std::min(std::max(qx, qy), 0.f) - r;
}

auto rounded_rect(float cx, float cy, float hw, float hh, float r) {
    return [=](float x, float y) { return rounded_rect_sd(x, y, cx, cy, hw, hh, r) <= 0 ? 1.f : 0.f; };
}

auto circle(float cx, float cy, float r) {
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) <= r ? 1.f : 0.f; };
}

auto solid(Rgba c) {
    return [=](float, float) { return c; };
}

auto vertical_gradient(Rgba top, Rgba bottom, float y0, float y1) {
    return [=](float, float y) { return mix(top, bottom, std::clamp((y - y0) / (y1 - y0), 0.f, 1.f)); };
}

// The app-icon backdrop shared by the three icons.
void icon_backdrop(Canvas& c, Rgba top, Rgba bottom) {
    c.paint(rounded_rect(128, 128, 120, 120, 54), vertical_gradient(top, bottom, 8, 248));
    // A soft highlight across the upper half.
    c.paint(rounded_rect(128, 70, 112, 58, 50), solid(Rgba{1, 1, 1, 0.08f}));
}

std::vector<std::uint8_t> icon_macos() {
    Canvas c(256, 256);
    icon_backdrop(c, hex(0x4C6FFF), hex(0x1B2A7A));
    Rgba white = hex(0xFFFFFF);
    // A laptop: lid with its screen, then the base.
    c.paint(rounded_rect(128, 112, 74, 50, 10), solid(white));
    c.paint(rounded_rect(128, 114, 64, 40, 4), vertical_gradient(hex(0x7FA2FF), hex(0x2E46B8), 74, 154));
    c.paint(rounded_rect(128, 174, 96, 9, 6), solid(white));
    c.paint(rounded_rect(128, 168, 18, 3, 2), solid(hex(0xC9D4FF)));
    return c.bmp();
}

std::vector<std::uint8_t> icon_hyperos() {
    Canvas c(256, 256);
    icon_backdrop(c, hex(0x2FD37A), hex(0x0B6B47));
    Rgba white = hex(0xFFFFFF);
    // A phone standing upright.
    c.paint(rounded_rect(128, 128, 44, 80, 16), solid(white));
    c.paint(rounded_rect(128, 130, 36, 66, 8), vertical_gradient(hex(0x8DF0BC), hex(0x1E9C63), 64, 196));
    c.paint(circle(128, 57, 4), solid(hex(0x0B6B47)));
    return c.bmp();
}

std::vector<std::uint8_t> icon_ipados() {
    Canvas c(256, 256);
    icon_backdrop(c, hex(0xFF8A3D), hex(0xB7372A));
    Rgba white = hex(0xFFFFFF);
    // A tablet held in landscape.
    c.paint(rounded_rect(128, 128, 88, 62, 14), solid(white));
    c.paint(rounded_rect(128, 128, 78, 52, 6), vertical_gradient(hex(0xFFC08A), hex(0xD9553A), 76, 180));
    c.paint(circle(211, 128, 3.5f), solid(hex(0xB7372A)));
    return c.bmp();
}

// ---- fonts ---------------------------------------------------------------------------------

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
};

bool load_font(const fs::path& path, Font& font) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    font.data.assign(std::istreambuf_iterator<char>(f), {});
    return stbtt_InitFont(&font.info, font.data.data(), stbtt_GetFontOffsetForIndex(font.data.data(), 0)) != 0;
}

std::vector<int> vietnamese_code_points() {
    std::vector<int> cps;
    auto range = [&](int a, int b) {
        for (int c = a; c <= b; ++c) cps.push_back(c);
    };
    range(0x20, 0x7E);
    range(0xA0, 0xFF);
    range(0x100, 0x17F);
    for (int c : {0x1A0, 0x1A1, 0x1AF, 0x1B0}) cps.push_back(c);  // Ơ ơ Ư ư
    for (int c : {0x300, 0x301, 0x303, 0x309, 0x323}) cps.push_back(c);  // tone marks
    range(0x1EA0, 0x1EF9);
    for (int c : {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x2039, 0x203A, 0x20AB, 0x20AC,
                  0x2122})
        cps.push_back(c);
    return cps;
}

struct Glyph {
    int cp;
    int x = 0, y = 0, w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned advance = 0;
};

// Glyph boxes at one pixel height, packed in shelves (tallest first, one pixel of padding) into
// an atlas `width` wide. Returns the height the packing needs.
int pack_glyphs(const stbtt_fontinfo* info, int pixel_height, int width, std::vector<Glyph>& glyphs) {
    float scale = stbtt_ScaleForPixelHeight(info, static_cast<float>(pixel_height));
    glyphs.clear();
    for (int cp : vietnamese_code_points()) {
        int index = stbtt_FindGlyphIndex(info, cp);
        if (index == 0 && cp != ' ') continue;  // the face lacks it
        Glyph g{cp};
        int adv, lsb, x0, y0, x1, y1;
        stbtt_GetGlyphHMetrics(info, index, &adv, &lsb);
        g.advance = static_cast<unsigned>(std::lround(adv * scale * 64));
        stbtt_GetGlyphBitmapBox(info, index, scale, scale, &x0, &y0, &x1, &y1);
        g.w = std::max(0, x1 - x0);
        g.h = std::max(0, y1 - y0);
        if (g.w == 0 || g.h == 0) g.w = g.h = 0;
        g.xoff = x0;
        g.yoff = y0;
        glyphs.push_back(std::move(g));
    }
    std::vector<Glyph*> order;
    for (auto& g : glyphs) order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [](const Glyph* a, const Glyph* b) { return a->h > b->h; });
    int x = 0, y = 0, shelf = 0;
    for (Glyph* g : order) {
        if (g->w == 0) continue;
        if (g->w > width) return INT32_MAX;
        if (x + g->w > width) {
            x = 0;
            y += shelf + 1;
            shelf = 0;
        }
        g->x = x;
        g->y = y;
        x += g->w + 1;
        shelf = std::max(shelf, g->h);
    }
    return y + shelf;
}

// An atlas of exactly width x height pixels (so the file has the size the menu's asset table
// fixes), with the glyphs rendered at the largest pixel height that fits it.
std::vector<std::uint8_t> font_atlas(const Font& font, int width, int height, std::size_t glyph_count) {
    const stbtt_fontinfo* info = &font.info;
    std::vector<Glyph> glyphs;
    int pixel_height = 200;
    while (pixel_height > 8 && pack_glyphs(info, pixel_height, width, glyphs) > height) --pixel_height;
    if (glyphs.size() != glyph_count) {
        std::fprintf(stderr, "expected %zu glyphs, the face has %zu\n", glyph_count, glyphs.size());
        std::exit(1);
    }
    float scale = stbtt_ScaleForPixelHeight(info, static_cast<float>(pixel_height));
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(info, &ascent, &descent, &gap);

    std::vector<std::uint8_t> out = {'B', 'K', 'F', 'O', 'N', 'T', '0', '1'};
    put16(out, static_cast<std::uint32_t>(pixel_height));
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(ascent * scale))));
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(descent * scale))));
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(gap * scale))));
    put16(out, static_cast<std::uint32_t>(width));
    put16(out, static_cast<std::uint32_t>(height));
    put32(out, static_cast<std::uint32_t>(glyphs.size()));
    std::vector<std::uint8_t> atlas(static_cast<std::size_t>(width * height), 0);
    for (const auto& g : glyphs) {
        put32(out, static_cast<std::uint32_t>(g.cp));
        put16(out, static_cast<std::uint32_t>(g.x));
        put16(out, static_cast<std::uint32_t>(g.y));
        put16(out, static_cast<std::uint32_t>(g.w));
        put16(out, static_cast<std::uint32_t>(g.h));
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(g.xoff)));
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(g.yoff)));
        put16(out, g.advance);
        if (g.w == 0) continue;
        int index = stbtt_FindGlyphIndex(info, g.cp);
        stbtt_MakeGlyphBitmap(info, atlas.data() + g.y * width + g.x, g.w, g.h, width, scale, scale, index);
    }
    out.insert(out.end(), atlas.begin(), atlas.end());
    return out;
}

// The logo: a round badge with the letter B of the SemiBold face.
std::vector<std::uint8_t> logo(const Font& semibold) {
    Canvas c(420, 420);
    c.paint(circle(210, 210, 200), vertical_gradient(hex(0x4C6FFF), hex(0x14205E), 10, 410));
    c.paint(circle(210, 210, 176), vertical_gradient(hex(0x263C9E), hex(0x0E1640), 34, 386));

    const stbtt_fontinfo* info = &semibold.info;
    float scale = stbtt_ScaleForPixelHeight(info, 300);
    int w, h, xoff, yoff;
    unsigned char* bmp = stbtt_GetCodepointBitmap(info, scale, scale, 'B', &w, &h, &xoff, &yoff);
    int left = 210 - w / 2, top = 210 - h / 2;
    auto letter = [&](float x, float y) {
        int px = static_cast<int>(x) - left, py = static_cast<int>(y) - top;
        if (px < 0 || py < 0 || px >= w || py >= h) return 0.f;
        return bmp[py * w + px] / 255.f;
    };
    c.paint(letter, vertical_gradient(hex(0xFFFFFF), hex(0xC9D4FF), static_cast<float>(top),
                                      static_cast<float>(top + h)));
    stbtt_FreeBitmap(bmp, nullptr);
    return c.bmp();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FONTS_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    fs::path fonts = argv[1], out = argv[2];
    Font regular, semibold;
    if (!load_font(fonts / "BeVietnamPro_400Regular.ttf", regular) ||
        !load_font(fonts / "BeVietnamPro_600SemiBold.ttf", semibold)) {
        std::fprintf(stderr, "cannot read the Be Vietnam Pro fonts in %s\n", fonts.c_str());
        return 1;
    }
    struct Output {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } outputs[] = {
        {"logo.bmp", logo(semibold)},
        // 24 + 18 * 394 + 1227 * 867 = 1,070,925 and 24 + 18 * 394 + 769 * 605 = 472,361 bytes.
        {"font-semibold.bin", font_atlas(semibold, 1227, 867, 394)},
        {"font-regular.bin", font_atlas(regular, 769, 605, 394)},
        {"icons/macos.bmp", icon_macos()},
        {"icons/hyperos.bmp", icon_hyperos()},
        {"icons/ipados.bmp", icon_ipados()},
    };
    for (const auto& o : outputs) {
        if (!write_bytes(out / o.name, o.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", (out / o.name).c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", o.name, o.bytes.size());
    }
    return 0;
}
