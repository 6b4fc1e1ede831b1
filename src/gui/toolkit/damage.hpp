#pragma once
// Redrawing only what changed. The toolkit builds its whole picture every frame, but most frames
// change a small part of it (a log line, a hovered button, a blinking cursor), and a software
// renderer pays for every pixel it fills. The triangles of each frame are kept and compared with
// the next frame's; only the area where they differ is drawn again.
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

namespace brenvik::gui {

// The framebuffer's size in pixels, as the renderer computes it from the frame.
int framebuffer_width(const ImDrawData& frame);
int framebuffer_height(const ImDrawData& frame);

// An area of the framebuffer in whole pixels, with GL's origin at the bottom left.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect&) const = default;
};

struct Damage {
    bool whole = true;               // draw the whole frame
    std::vector<PixelRect> areas;  // otherwise only these areas; none when nothing changed
};

class DamageTracker {
public:
    // Compares the frame with the one before and keeps it for the next comparison. `textures`
    // counts changes of texture contents: after one, the same triangles may look different, and
    // the frame is drawn whole.
    Damage update(const ImDrawData& frame, std::uint64_t textures);
    // The next frame is drawn whole (the kept picture is gone).
    void forget() { valid_ = false; }

private:
    struct Triangle {
        ImDrawVert corner[3];
        ImVec4 clip;
        ImTextureID texture;
        bool operator==(const Triangle& other) const;
    };
    // The triangles of one frame, list by list (a list is what one toolkit window drew).
    struct Frame {
        std::vector<Triangle> triangles;
        std::vector<std::size_t> list_ends;
        std::vector<std::string> list_names;
    };
    // False when the frame holds something the comparison cannot see into (a drawing callback)
    // or that is not drawn 1:1 in framebuffer pixels.
    bool record(const ImDrawData& frame);
    // The area covered by the triangles that differ between [a0, a1) of the previous frame and
    // [b0, b1) of this one.
    PixelRect changed(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) const;
    PixelRect pixels_of(const Triangle& t) const;

    Frame previous_, current_;
    int width_ = 0, height_ = 0;
    std::uint64_t textures_ = 0;
    bool valid_ = false;
};

// Limits the drawing of the frame to `area`: each command's clip rectangle becomes its
// intersection with the area, in exactly the whole pixels the renderer's scissor would have used
// for the whole frame, so that the pixels inside the area come out as in a whole frame.
void restrict_to(ImDrawData& frame, const PixelRect& area);

}  // namespace brenvik::gui
