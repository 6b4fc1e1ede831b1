#pragma once
// The toolkit's drawing over the current OpenGL context. The fixed-function back end needs no
// shader program: compiling and linking the first one, and the driver's variants of it at the
// first draw, were the largest part of the window's first frame under a software renderer. The
// font atlas is kept on the graphics side as one byte per pixel, its coverage; text and shapes come
// out the same as from a white RGBA atlas.
//
// The rule this back end needs from the drawing: no draw list (a window's, a child area's) ever
// reaches 65,536 vertices. It draws with 16-bit indices and cannot split a list (it sets no
// RendererHasVtxOffset), and the toolkit stops the program at such a list. So whatever a server
// sends is drawn in bounded pieces: lists draw only the rows in view (draw_rows_in_view, the
// list clipper), frames out of view paint nothing, and a text is cut after kMostShownTextBytes.
// The tests hold the largest lists at that rule.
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
