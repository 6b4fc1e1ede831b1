#include "gui/toolkit/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "platform/assets.hpp"
#include "profiles/device_file.hpp"

namespace brenvik::gui {
namespace {

struct LoadedFont {
    Family family;
    float size;
    ImFont* font;
};

std::vector<LoadedFont>& loaded() {
    static std::vector<LoadedFont> fonts;
    return fonts;
}

// Latin with Vietnamese, combining marks, and the punctuation the screens use (• › … — » ·).
const ImWchar kRanges[] = {
    0x0020, 0x017F, 0x01A0, 0x01B0, 0x02C6, 0x02DC, 0x0300, 0x0328, 0x1E00, 0x1EFF,
    0x2000, 0x206F, 0x2070, 0x20AC, 0x2122, 0x2122, 0x2212, 0x2265, 0,
};

// Neither font carries the check and cross marks, so they are drawn into the atlas here and
// serve every font as its fallback for these two characters.
constexpr ImWchar kCheck = 0x2713;
constexpr ImWchar kCross = 0x2717;

struct CustomGlyph {
    ImFont* font;
    ImWchar codepoint;
    int rect;
    float size;
};

float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    float t = std::clamp((wx * vx + wy * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    return std::hypot(wx - t * vx, wy - t * vy);
}

// Coverage of a stroked mark in a w x h box, 4 x 4 samples per pixel.
void draw_mark(unsigned char* pixels, int stride, int x0, int y0, int w, int h, ImWchar codepoint, float size) {
    const float half = std::max(0.75f, size * 0.055f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    float px = (x + (sx + 0.5f) / 4) / w, py = (y + (sy + 0.5f) / 4) / h;
                    float d;
                    if (codepoint == kCheck)
                        d = std::min(segment_distance(px, py, 0.10f, 0.55f, 0.38f, 0.85f),
                                     segment_distance(px, py, 0.38f, 0.85f, 0.90f, 0.12f));
                    else
                        d = std::min(segment_distance(px, py, 0.15f, 0.15f, 0.85f, 0.85f),
                                     segment_distance(px, py, 0.85f, 0.15f, 0.15f, 0.85f));
                    if (d * w <= half) ++hits;
                }
            pixels[(y0 + y) * stride + x0 + x] = static_cast<unsigned char>(hits * 255 / 16);
        }
}

bool in_ranges(unsigned int c) {
    for (const ImWchar* r = kRanges; r[0]; r += 2)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

// The characters of the texts the program carries (the community list, the built-in profiles)
// that the two fonts lack, as toolkit ranges: the fallback font, cut at build time to these
// characters, draws them. Server texts in other scripts keep the toolkit's fallback glyph.
const std::vector<ImWchar>& fallback_ranges() {
    static const std::vector<ImWchar> ranges = [] {
        std::set<ImWchar> wanted;
        for (std::string_view text : {asset("community.toml"), builtin_profile_text()}) {
            const char* p = text.data();
            const char* end = p + text.size();
            while (p < end) {
                unsigned int c = 0;
                p += std::max(ImTextCharFromUtf8(&c, p, end), 1);
                if (c >= 0x80 && c <= IM_UNICODE_CODEPOINT_MAX && !in_ranges(c)) wanted.insert(static_cast<ImWchar>(c));
            }
        }
        std::vector<ImWchar> out;
        for (ImWchar c : wanted) out.insert(out.end(), {c, c});
        out.push_back(0);
        return out;
    }();
    return ranges;
}

// Merges the fallback font's few glyphs into the font added last.
void add_fallback(ImFontAtlas& atlas, float size) {
    if (fallback_ranges().size() < 2) return;
    const auto bytes = asset("fonts/fallback.ttf");
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.OversampleH = 1;
    cfg.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), size, &cfg,
                               fallback_ranges().data());
}

ImFont* add_face(ImFontAtlas& atlas, std::string_view bytes, float size, bool merge) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    // No horizontal oversampling: it doubled the atlas, and uploading that texture on the first
    // frame was a good part of the window's start. The text looks the same at these sizes.
    cfg.OversampleH = 1;
    cfg.MergeMode = merge;
    return atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), size,
                                      &cfg, kRanges);
}

}  // namespace

ImFontAtlas* build_font_atlas() {
    auto* owned = new ImFontAtlas();
    ImFontAtlas& atlas = *owned;
    loaded().clear();
    const auto regular = asset("fonts/BeVietnamPro_400Regular.ttf");
    const auto semibold = asset("fonts/BeVietnamPro_600SemiBold.ttf");
    std::vector<CustomGlyph> customs;
    auto add_marks = [&](ImFont* f, float size) {
        int side = static_cast<int>(std::ceil(size * 0.72f));
        for (ImWchar cp : {kCheck, kCross}) {
            int id = atlas.AddCustomRectFontGlyph(f, cp, side, side, size * 0.8f, ImVec2(size * 0.04f, 0));
            customs.push_back({f, cp, id, size});
        }
    };
    const float body_first[] = {kBodySize, 11.0f, kSmallSize, 15.0f, kHeadingSize};
    for (float size : body_first) {
        ImFont* f = add_face(atlas, regular, size, false);
        add_fallback(atlas, size);
        add_marks(f, size);
        loaded().push_back({Family::Proportional, size, f});
    }
    for (float size : {kSmallSize, kBodySize, 17.0f, 18.0f, 20.0f, kHeadingSize}) {
        ImFont* f = add_face(atlas, semibold, size, false);
        add_fallback(atlas, size);
        add_marks(f, size);
        loaded().push_back({Family::Semibold, size, f});
    }
    {
        ImFontConfig cfg;
        cfg.SizePixels = kMonospaceSize;
        ImFont* f = atlas.AddFontDefault(&cfg);
        // Characters the default font lacks (Vietnamese, typographic marks) come from "regular".
        add_face(atlas, regular, kMonospaceSize, true);
        add_fallback(atlas, kMonospaceSize);
        add_marks(f, kMonospaceSize);
        loaded().push_back({Family::Monospace, kMonospaceSize, f});
    }
    // The texture is only as high as the glyphs need: the start uploads all of it.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    atlas.Build();

    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    for (const auto& g : customs) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
        draw_mark(pixels, width, r->X, r->Y, r->Width, r->Height, g.codepoint, g.size);
        // Sit the mark on the baseline, reaching up to about the capital height.
        if (auto* glyph = const_cast<ImFontGlyph*>(g.font->FindGlyphNoFallback(g.codepoint))) {
            float h = static_cast<float>(r->Height);
            glyph->Y1 = std::round(g.font->Ascent) + g.size * 0.02f;
            glyph->Y0 = glyph->Y1 - h;
        }
    }
    // The renderer uploads these coverage bytes as they are (renderer.hpp): no RGBA copy is made.
    return owned;
}

void install_fonts(ImGuiIO& io) { io.FontDefault = font(Family::Proportional, kBodySize); }

ImFont* font(Family family, float size) {
    ImFont* best = nullptr;
    float best_diff = 0;
    for (const auto& f : loaded()) {
        if (f.family != family) continue;
        float diff = std::fabs(f.size - size);
        if (!best || diff < best_diff) {
            best = f.font;
            best_diff = diff;
        }
    }
    return best ? best : ImGui::GetFont();
}

}  // namespace brenvik::gui
