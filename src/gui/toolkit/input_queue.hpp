#pragma once
// Input from the window system, handed to the toolkit in the order it came. The toolkit keeps key
// and mouse-button state once per frame, so a key pressed and released between two frames would
// never be down in any frame, and a fast double click would be one click. The queue gives the
// toolkit at most one change per key and per button in a frame (and keeps text, keys, buttons and
// moves from overtaking one another); what is left waits for the next frame.
#include <cstdint>
#include <deque>

#include "gui/toolkit/imgui_ext.hpp"

namespace brenvik::gui {

class InputQueue {
public:
    // Keys by the toolkit's key index (the back end's key codes).
    void key(int key, bool down);
    void button(int button, bool down);
    void character(unsigned int codepoint);
    void cursor(ImVec2 pos);
    // The pointer left the window.
    void cursor_left();
    void wheel(float dx, float dy);
    void focus(bool focused);

    bool empty() const { return events_.empty(); }

    // Hands the toolkit the events of one frame. Called after the back end's new frame (whose
    // live mouse state it replaces) and before the toolkit's.
    void apply(ImGuiIO& io);

private:
    enum class Kind : std::uint8_t { Key, Button, Char, Cursor, Wheel, Focus };
    struct Event {
        Kind kind;
        int code = 0;  // key, button, character; 1 for a press or focus gained
        bool down = false;
        ImVec2 value;  // position or wheel steps
    };

    void take_frame(ImGuiIO& io);

    std::deque<Event> events_;
    bool buttons_[5] = {};
    ImVec2 pos_{-FLT_MAX, -FLT_MAX};
};

}  // namespace brenvik::gui
