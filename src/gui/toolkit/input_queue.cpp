/*
 * Collects window-system events in a deque and, once per frame, apply drains them into the
 * toolkit's IO from the front. Draining stops at the first event that would be a second change of
 * the same key or button, or that would overtake an earlier change of another kind; that event and
 * everything after it wait for the next frame. Button and pointer state live in the queue and are
 * written over the back end's live values after each drain.
 */
#include "gui/toolkit/input_queue.hpp"

#include <GLFW/glfw3.h>

#include <bitset>

namespace brenvik::gui {
namespace {

// True when either the left or the right key of a pair is down in the state applied so far.
bool held(const ImGuiIO& io, int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; }

}  // namespace

void InputQueue::key(int key, bool down) {
    // Out-of-range key indices are dropped here, so take_frame can index KeysDown and the bitset
    // without checks.
    if (key < 0 || key >= IM_ARRAYSIZE(ImGuiIO{}.KeysDown)) return;
    events_.push_back({Kind::Key, key, down, {}});
}

void InputQueue::button(int button, bool down) {
    // The bound of five also keeps 1u << code inside the button mask.
    if (button < 0 || button >= IM_ARRAYSIZE(buttons_)) return;
    events_.push_back({Kind::Button, button, down, {}});
}

void InputQueue::character(unsigned int codepoint) {
    events_.push_back({Kind::Char, static_cast<int>(codepoint), false, {}});
}

void InputQueue::cursor(ImVec2 pos) { events_.push_back({Kind::Cursor, 0, false, pos}); }

// The toolkit reads -FLT_MAX as no pointer over the window.
void InputQueue::cursor_left() { cursor(ImVec2(-FLT_MAX, -FLT_MAX)); }

void InputQueue::wheel(float dx, float dy) { events_.push_back({Kind::Wheel, 0, false, ImVec2(dx, dy)}); }

void InputQueue::focus(bool focused) { events_.push_back({Kind::Focus, focused ? 1 : 0, false, {}}); }

void InputQueue::apply(ImGuiIO& io) {
    take_frame(io);
    // Copied every frame, even with an empty queue, so the queue's state replaces the back end's.
    for (int i = 0; i < IM_ARRAYSIZE(buttons_); ++i) io.MouseDown[i] = buttons_[i];
    io.MousePos = pos_;
}

void InputQueue::take_frame(ImGuiIO& io) {
    // Only real state changes are marked, so a repeated press of a key already down does not make
    // the next event wait.
    std::bitset<IM_ARRAYSIZE(ImGuiIO{}.KeysDown)> keys_changed;
    unsigned buttons_changed = 0;
    bool moved = false, wheeled = false, typed = false;
    // The same rules as the toolkit's later versions: a second change of one key or button waits;
    // text waits behind a key or button change (so "abc", Backspace keep their order), a move
    // waits behind a click or a key, a wheel step behind a move or click.
    while (!events_.empty()) {
        const Event& e = events_.front();
        switch (e.kind) {
            case Kind::Key:
                // Pressing and releasing A within one frame applies the press and leaves the
                // release queued for the next frame.
                if (keys_changed[static_cast<std::size_t>(e.code)] || typed || buttons_changed) return;
                if (io.KeysDown[e.code] != e.down) keys_changed.set(static_cast<std::size_t>(e.code));
                io.KeysDown[e.code] = e.down;
                io.KeyCtrl = held(io, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
                io.KeyShift = held(io, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
                io.KeyAlt = held(io, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
                io.KeySuper = held(io, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
                break;
            case Kind::Button:
                // For down, up, down within one frame, the first down is applied now, the up next
                // frame, and the second down the frame after that.
                if (buttons_changed & (1u << e.code)) return;
                if (buttons_[e.code] != e.down) buttons_changed |= 1u << e.code;
                buttons_[e.code] = e.down;
                break;
            case Kind::Char:
                // Text is applied only before any key, button, pointer or wheel change in this
                // frame.
                if (keys_changed.any() || buttons_changed || moved || wheeled) return;
                io.AddInputCharacter(static_cast<unsigned int>(e.code));
                typed = true;
                break;
            case Kind::Cursor:
                if (buttons_changed || wheeled || keys_changed.any() || typed) return;
                pos_ = e.value;
                moved = true;
                break;
            case Kind::Wheel:
                // A wheel step waits behind a move or a button change, but not behind a key
                // change.
                if (moved || buttons_changed) return;
                io.MouseWheelH += e.value.x;
                io.MouseWheel += e.value.y;
                wheeled = true;
                break;
            case Kind::Focus:
                // Focus changes never wait.
                io.AddFocusEvent(e.code != 0);
                break;
        }
        // An event is popped only once it has been applied; every return above leaves it at the
        // front.
        events_.pop_front();
    }
}

}  // namespace brenvik::gui
