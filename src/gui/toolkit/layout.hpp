#pragma once
// Layout helpers over the toolkit's current area.
#include <cstddef>
#include <functional>

#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

// Opens a child area without background over `r` in screen coordinates; EndChild closes it
// whatever this returned.
bool begin_area(const char* id, const ImRect& r, ImGuiWindowFlags flags = 0);

// Narrows the current area's right end to `right` (screen x) for the lifetime of the scope, so
// that available widths, wrapping and ellipses inside a grid cell or a column end there.
class AreaRightEdge {
public:
    explicit AreaRightEdge(float right);
    ~AreaRightEdge();
    AreaRightEdge(const AreaRightEdge&) = delete;
    AreaRightEdge& operator=(const AreaRightEdge&) = delete;

private:
    float content_right_;
    float work_right_;
};

// The size of one row of a list: `lead` moves its top from where the last row left the cursor (the
// space a caller puts before it in place of the item spacing), `height` is what drawing it takes.
struct RowSize {
    float lead = 0;
    float height = 0;
};

// Rows one below the other, as drawing each in turn would place them, of which only those within
// the current area's view are drawn: the others only take their place. A list whose length
// comes from outside (a server's) then costs the window what the rows in view cost, in vertices
// too, whatever its length. `size(i)` must give what `draw(i)` takes; `draw(i)` starts at the
// cursor (its lead already applied).
void draw_rows_in_view(std::size_t count, const std::function<RowSize(std::size_t)>& size,
                       const std::function<void(std::size_t)>& draw);
// The same for rows that all take the height of the first, which is drawn to measure it.
void draw_uniform_rows_in_view(std::size_t count, const std::function<void(std::size_t)>& draw);

}  // namespace brenvik::gui
