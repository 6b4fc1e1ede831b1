#pragma once
// The drawing functions that give every screen its common look. They keep no state of their own:
// each call draws at the current layout position for the current frame and returns what the
// caller needs.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/toolkit/fonts.hpp"
#include "gui/toolkit/imgui_ext.hpp"
#include "gui/toolkit/palette.hpp"

namespace brenvik::gui {

struct Margin {
    float left = 0, right = 0, top = 0, bottom = 0;
    static constexpr Margin all(float v) { return {v, v, v, v}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct Shadow {
    ImVec2 offset{0, 0};
    float blur = 0;
    Rgba color{0, 0, 0, 0};
};

// A framed area: fill, corner radius, inner margin and an optional soft shadow.
struct FrameStyle {
    Rgba fill{0, 0, 0, 0};
    float radius = 0;
    Margin margin;
    std::optional<Shadow> shadow;
};

// Asks the open window for a frame within `ms` milliseconds (animations, a running task).
void request_frame_after(int ms);

// Makes the next item start `gap` below the bottom of the last one, in place of the item spacing.
void vertical_space(float gap);

// The white card of the screens: radius 18, margin 18, a soft shadow below.
FrameStyle white_card(Margin margin = Margin::all(18.0f));

// Paints a soft shadow for a rounded rectangle.
void paint_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float radius, const Shadow& shadow);

// Frames the content drawn between begin_frame and end_frame. The content is at least `min_size`
// (the frame adds its margin around it); end_frame returns the frame's outer rectangle.
void begin_frame(const FrameStyle& style, ImVec2 min_content = ImVec2(0, 0));
ImRect end_frame();

// The theme's floating-window frame: white, radius 20, no outline, and a shadow.
inline const Shadow kFloatingShadow{ImVec2(0, 8), 30.0f, Rgba{0, 0, 0, 40}};
struct FloatingWindow {
    const char* name;            // identifies the window; not shown (there is no title bar)
    float margin = 24.0f;        // inner margin on every side
    Shadow shadow = kFloatingShadow;
    bool modal = false;          // over a backdrop that takes the clicks meant for the window below
};
// Opens a floating window centred in the main window, sized to its content. Returns false when
// there is nothing to draw (end_floating_window is called all the same). For a modal window,
// `backdrop_clicked` reports a click outside it.
bool begin_floating_window(const FloatingWindow& window, bool* backdrop_clicked = nullptr);
void end_floating_window();

// Chip: a pill of the chip fill of `color` with the text in `color`, one line, ellipsis when long.
bool draw_chip(std::string_view text, Rgba color);
// The width a chip of this text takes in full, and the height of every chip.
float chip_width(std::string_view text);
float chip_height();
void draw_chip_label(std::string_view text, Rgba color, float max_width);

// The colours of a filled button: its text, and its fill at rest, under the pointer and pressed.
struct ButtonStyle {
    Rgba text;
    Rgba fill;
    Rgba hovered;
    Rgba active;
    std::optional<float> rounding;  // the theme's when not given
};
// A button in `style`, in the current font; `size` as the toolkit takes it (0: fitted to the
// text). A disabled one is drawn faded and reports no click.
bool styled_button(const char* label, const ButtonStyle& style, ImVec2 size = ImVec2(0, 0), bool enabled = true);

// A violet filled button with white semibold text; a disabled one reports no click. The text is
// also the button's identity: rows that repeat a text push their own ID around it.
bool accent_button(std::string_view text, bool enabled = true);

// A picture of exactly w x h from its address ("bytes://", "file://", "http(s)://"), or the
// dark phone-shaped placeholder when there is no address, or while the picture is still loading
// or when it cannot be loaded.
void draw_picture_or_placeholder(const std::optional<std::string>& source, float w, float h);

// A tinted card with a header (title and item count) and one marker row per item.
void draw_tinted_list_card(std::string_view title, std::string_view marker, std::span<const std::string> items,
                           Rgba color, std::string_view empty_text, float min_height);
void draw_tinted_card_body(std::string_view title, std::string_view marker, std::span<const std::string> items,
                           Rgba color, std::string_view empty_text, float min_height);
void draw_card_header(std::string_view title, std::size_t count);
void draw_marker_row(std::string_view marker, std::string_view item, Rgba color);

// "•" and the item text, wrapping.
void draw_bullet_row(std::string_view item);

// The height a wrapping row text (of draw_marker_row, draw_bullet_row) takes drawn at screen x
// `left` in the current font, as far as it is shown (kMostShownTextBytes).
float wrapped_text_height(std::string_view text, float left);

// A switch with its wrapping label; a click on either flips `setting`. Returns true on a change.
bool draw_toggle_row(const char* id, bool& setting, std::string_view text);
// A wrapping label that senses clicks; true when clicked this frame.
bool draw_wrapped_label(std::string_view text);

// One row of a two-column table: the label in secondary colour, the value in primary colour.
void draw_fact_row(std::string_view label, std::string_view value);

// Texts drawn by colored_text, styled_text and the wrapping rows are cut (with an ellipsis) after
// this many bytes: a server's text of any length then costs a frame a bounded time and number of
// vertices.
inline constexpr std::size_t kMostShownTextBytes = 1000;

// One line of text in the current font, shortened with an ellipsis when wider than `max_width`.
void ellipsis_text(std::string_view text, Rgba color, float max_width);
// Text in a colour, in the current font; it wraps only where a wrap position is set.
void colored_text(std::string_view text, Rgba color);
// The same in a font family and size.
void styled_text(std::string_view text, Family family, float size, Rgba color);
// A frameless button whose text is in `color`.
bool text_button(const char* label, Rgba color);
// The toolkit's spinner stand-in: a rotating arc; asks for the next frame while shown.
void draw_spinner(float size = 14.0f);

// Toggle knob position for the animation value t in [0, 1]: from left + 13 to right - 13.
float toggle_knob_x(float left, float right, float t);
// Placeholder rectangles for a w x h area: the outer body and the inner screen (min, max).
struct PlaceholderRects {
    ImVec2 outer_min, outer_max, inner_min, inner_max;
};
PlaceholderRects placeholder_rects(ImVec2 origin, float w, float h);

}  // namespace brenvik::gui
