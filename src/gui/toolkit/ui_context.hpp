#pragma once
// The window's repaint requests. The window draws only when something asks for it: input, a
// repaint requested from any thread (which wakes the window loop at once), or a repaint requested
// after a delay (animations, a running task). Workers hold a shared handle of this object.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvik::gui {

class UiContext {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the window loop's wait; it may be called from any thread.
    explicit UiContext(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Draw a frame as soon as possible. Thread-safe.
    void request_repaint();
    // Draw a frame no later than `delay` from now. Thread-safe.
    void request_repaint_after(std::chrono::milliseconds delay);

    // Window loop: how long it may sleep before the next frame is due; zero when a frame is due now,
    // nothing when no frame is wanted at all (sleep until input or a request).
    std::optional<Clock::duration> time_until_frame(Clock::time_point now) const;
    // Window loop: a frame is being drawn now; pending requests that it satisfies are cleared.
    void begin_frame(Clock::time_point now);

    // Once the window is gone, requests no longer try to wake it.
    void detach_wake();

private:
    mutable std::mutex mutex_;
    std::function<void()> wake_;
    bool pending_ = false;
    std::optional<Clock::time_point> deadline_;
};

using UiHandle = std::shared_ptr<UiContext>;

// The context of the open window, for drawing code that asks for its next frame (animations).
void set_window_ui(UiHandle ui);
const UiHandle& window_ui();

}  // namespace brenvik::gui
