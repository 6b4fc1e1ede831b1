#pragma once
// The window's picture, kept between frames in an offscreen framebuffer, so that a frame draws
// only its changed part (see damage.hpp) and the whole picture is then copied to the window.
// Where the graphics driver offers no framebuffer objects, every frame is drawn whole, straight
// to the window.
#include <cstdint>

#include <imgui.h>

#include "gui/toolkit/damage.hpp"

namespace brenvik::gui {

class Canvas {
public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Draws the frame (with the graphics context current) over `background`; true when the
    // picture changed.
    bool draw(ImDrawData& frame, std::uint64_t textures, const ImVec4& background);
    // Copies the picture to the window's back buffer, ready to be swapped.
    void present();
    // Frees the framebuffer; the graphics context must still be current.
    void release();
    // What the last frame redrew.
    const Damage& last_damage() const { return last_; }

private:
    bool prepare(int width, int height);

    DamageTracker damage_;
    Damage last_;
    unsigned framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    bool unavailable_ = false;
};

}  // namespace brenvik::gui
