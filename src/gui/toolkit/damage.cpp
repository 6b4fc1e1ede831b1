#include "gui/toolkit/damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brenvik::gui {
int framebuffer_width(const ImDrawData& frame) {
    return static_cast<int>(frame.DisplaySize.x * frame.FramebufferScale.x);
}
int framebuffer_height(const ImDrawData& frame) {
    return static_cast<int>(frame.DisplaySize.y * frame.FramebufferScale.y);
}

namespace {

// The scissor the renderer sets for a command's clip rectangle (its own float-to-int rounding,
// Y turned to GL's bottom-left origin), as a rectangle of pixels.
PixelRect scissor_of(const ImVec4& clip, int height) {
    const int x = static_cast<int>(clip.x), y = static_cast<int>(static_cast<float>(height) - clip.w);
    return PixelRect{x, y, x + static_cast<int>(clip.z - clip.x), y + static_cast<int>(clip.w - clip.y)};
}

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect united(const PixelRect& a, const PixelRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

bool DamageTracker::Triangle::operator==(const Triangle& other) const {
    return std::memcmp(corner, other.corner, sizeof corner) == 0 && std::memcmp(&clip, &other.clip, sizeof clip) == 0 &&
           texture == other.texture;
}

bool DamageTracker::record(const ImDrawData& frame) {
    current_.triangles.clear();
    current_.list_ends.clear();
    current_.list_names.clear();
    // Positions are compared as framebuffer pixels only when they are the same thing.
    if (frame.DisplayPos.x != 0 || frame.DisplayPos.y != 0 || frame.FramebufferScale.x != 1 ||
        frame.FramebufferScale.y != 1)
        return false;
    for (int l = 0; l < frame.CmdListsCount; ++l) {
        const ImDrawList& list = *frame.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) return false;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                Triangle t;
                for (unsigned k = 0; k < 3; ++k)
                    t.corner[k] = list.VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
                t.clip = cmd.ClipRect;
                t.texture = cmd.TextureId;
                current_.triangles.push_back(t);
            }
        }
        current_.list_ends.push_back(current_.triangles.size());
        current_.list_names.emplace_back(list._OwnerName ? list._OwnerName : "");
    }
    return true;
}

// The pixels a triangle can touch: its bounds within its clip rectangle, a pixel wider on every
// side for the rasteriser's rounding.
PixelRect DamageTracker::pixels_of(const Triangle& t) const {
    float x0 = t.corner[0].pos.x, x1 = x0, y0 = t.corner[0].pos.y, y1 = y0;
    for (const ImDrawVert& v : t.corner) {
        x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
        y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
    }
    x0 = std::max(x0, t.clip.x), y0 = std::max(y0, t.clip.y);
    x1 = std::min(x1, t.clip.z), y1 = std::min(y1, t.clip.w);
    if (x1 < x0 || y1 < y0) return {};
    const PixelRect top_down{static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                             static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1};
    const PixelRect gl{top_down.x0, height_ - top_down.y1, top_down.x1, height_ - top_down.y0};
    return intersection(gl, PixelRect{0, 0, width_, height_});
}

PixelRect DamageTracker::changed(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const {
    // The triangles that differ lie between the longest common start and the longest common end
    // of the two runs; every pixel outside them is covered by the same triangles, in the same
    // order, as before.
    const auto& a = previous_.triangles;
    const auto& b = current_.triangles;
    const std::size_t shorter = std::min(a1 - a0, b1 - b0);
    std::size_t head = 0;
    while (head < shorter && a[a0 + head] == b[b0 + head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && a[a1 - 1 - tail] == b[b1 - 1 - tail]) ++tail;
    PixelRect area;
    for (std::size_t i = a0 + head; i < a1 - tail; ++i) area = united(area, pixels_of(a[i]));
    for (std::size_t i = b0 + head; i < b1 - tail; ++i) area = united(area, pixels_of(b[i]));
    return area;
}

Damage DamageTracker::update(const ImDrawData& frame, std::uint64_t textures) {
    const int width = framebuffer_width(frame), height = framebuffer_height(frame);
    const bool comparable = record(frame);
    const bool same_ground = valid_ && comparable && width == width_ && height == height_ && textures == textures_;
    width_ = width, height_ = height, textures_ = textures;
    valid_ = comparable;
    Damage damage;
    if (same_ground) {
        damage.whole = false;
        std::vector<PixelRect> areas;
        if (previous_.list_names == current_.list_names) {
            // The same windows in the same order: each is compared with itself, so that a change
            // in one column does not take everything up to a change in another along.
            for (std::size_t l = 0; l < current_.list_ends.size(); ++l)
                areas.push_back(changed(l ? previous_.list_ends[l - 1] : 0, previous_.list_ends[l],
                                        l ? current_.list_ends[l - 1] : 0, current_.list_ends[l]));
        } else {
            areas.push_back(changed(0, previous_.triangles.size(), 0, current_.triangles.size()));
        }
        // Areas that overlap are drawn as one.
        for (const PixelRect& area : areas) {
            if (area.empty()) continue;
            PixelRect merged = area;
            for (bool grew = true; grew;) {
                grew = false;
                for (auto it = damage.areas.begin(); it != damage.areas.end(); ++it) {
                    if (intersection(*it, merged).empty()) continue;
                    merged = united(merged, *it);
                    damage.areas.erase(it);
                    grew = true;
                    break;
                }
            }
            damage.areas.push_back(merged);
        }
    }
    std::swap(previous_, current_);
    return damage;
}

void restrict_to(ImDrawData& frame, const PixelRect& area) {
    const int height = framebuffer_height(frame);
    for (int l = 0; l < frame.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : frame.CmdLists[l]->CmdBuffer) {
            if (cmd.ClipRect.z <= cmd.ClipRect.x || cmd.ClipRect.w <= cmd.ClipRect.y) continue;  // not drawn
            const PixelRect kept = intersection(scissor_of(cmd.ClipRect, height), area);
            if (kept.empty()) {
                cmd.ClipRect = ImVec4(0, 0, 0, 0);
                continue;
            }
            // Whole numbers: the renderer's rounding gives back exactly these pixels.
            cmd.ClipRect = ImVec4(static_cast<float>(kept.x0), static_cast<float>(height - kept.y1),
                                  static_cast<float>(kept.x1), static_cast<float>(height - kept.y0));
        }
    }
}

}  // namespace brenvik::gui
