/*
 * Holds the repaint requests that worker threads and the window loop share, under one mutex: a
 * flag for an immediate frame, the earliest timed deadline, and a wake callback that rouses a
 * sleeping loop. The loop asks how long it may wait, then begin_frame clears whatever that frame
 * satisfies.
 */
#include "gui/toolkit/ui_context.hpp"

namespace brenvik::gui {

void UiContext::request_repaint() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (wake_) wake_();
}

void UiContext::request_repaint_after(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    auto due = Clock::now() + delay;
    // Only an earlier deadline replaces the one held: asked for 50 ms and then for 200 ms, the
    // frame still comes at 50 ms.
    if (!deadline_ || due < *deadline_) {
        deadline_ = due;
        // The loop may be asleep with a later (or no) deadline: let it recompute its wait.
        if (wake_) wake_();
    }
}

std::optional<UiContext::Clock::duration> UiContext::time_until_frame(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (pending_) return Clock::duration::zero();
    if (!deadline_) return std::nullopt;
    if (*deadline_ <= now) return Clock::duration::zero();
    return *deadline_ - now;
}

void UiContext::begin_frame(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    pending_ = false;
    if (deadline_ && *deadline_ <= now) deadline_.reset();
}

namespace {
UiHandle& window_ui_slot() {
    static UiHandle ui;
    return ui;
}
}  // namespace

void set_window_ui(UiHandle ui) { window_ui_slot() = std::move(ui); }
const UiHandle& window_ui() { return window_ui_slot(); }

void UiContext::detach_wake() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

}  // namespace brenvik::gui
