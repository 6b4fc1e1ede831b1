#pragma once
// The toolkit's drawing over the current OpenGL context. The fixed-function back end needs no
// shader program: compiling and linking the first one, and the driver's variants of it at the
// first draw, were the largest part of the window's first frame under a software renderer. The
// font atlas is kept on the graphics side as one byte per pixel, its coverage; text and shapes come
// out the same as from a white RGBA atlas.
#include <imgui.h>

namespace brenvik::gui {

// Starts the back end for the current toolkit context and uploads its font atlas, whose pixels
// are then freed.
void start_renderer();
// Draws the frame into the bound framebuffer.
void render_frame(ImDrawData& frame);
// Frees the font texture and the back end; the graphics context must still be current.
void stop_renderer();

}  // namespace brenvik::gui
