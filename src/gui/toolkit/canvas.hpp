#pragma once
// The window's picture, kept between frames in an offscreen framebuffer, so that a frame draws
// only its changed part (see damage.hpp) and the whole picture is then copied to the window.
// Where the graphics driver offers no framebuffer objects, where creating one or copying from it
// fails, or where the user turned partial redraw off, every frame is drawn whole, straight to the
// window.
#include <cstdint>

#include <imgui.h>

#include "gui/toolkit/damage.hpp"

namespace brenvik::gui {

enum class Redraw {
    Partial,             // in part, through the framebuffer, from the first frame on
    PartialAfterFirst,   // the first frame whole, straight to the window; in part from the second on
    Whole,               // every frame whole, straight to the window
};

class Canvas {
public:
    explicit Canvas(Redraw redraw = Redraw::Partial) : redraw_(redraw) {}
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Draws the frame (with the graphics context current) over `background`; true when the
    // picture changed. The frame stays the caller's until present() has returned.
    bool draw(ImDrawData& frame, std::uint64_t textures, const ImVec4& background);
    // Puts the frame draw() drew into the window's back buffer, ready to be swapped. When the
    // graphics driver reports an error for the framebuffer, partial redraw is off from here on and
    // the frame is drawn again whole, straight to the window.
    void present();
    // Frees the framebuffer; the graphics context must still be current.
    void release();
    // What the last frame redrew.
    const Damage& last_damage() const { return last_; }
    // False once every frame is drawn whole, straight to the window.
    bool partial() const { return redraw_ != Redraw::Whole; }

private:
    bool prepare(int width, int height);
    void draw_straight(ImDrawData& frame, const ImVec4& background);
    void turn_partial_off();

    Redraw redraw_;
    DamageTracker damage_;
    Damage last_;
    unsigned framebuffer_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    // The frame of the last draw(), for present() to draw again should the copy fail.
    ImDrawData* frame_ = nullptr;
    ImVec4 background_;
};

}  // namespace brenvik::gui
