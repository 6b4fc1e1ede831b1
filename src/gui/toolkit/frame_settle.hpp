#pragma once
// Whether the toolkit has finished laying out what the last frame showed.

namespace brenvik::gui {

// True when the frame just drawn leaves work for the next one: a window that appeared and stayed
// hidden while it measured itself (a window opened by a click), one still fitting its size or
// whose content changed its size, or a table still fitting its columns (a grid seen for the
// first time). Call after the frame.
bool toolkit_wants_another_frame();

}  // namespace brenvik::gui
