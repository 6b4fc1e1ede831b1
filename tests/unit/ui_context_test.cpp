// The window's repaint requests and the wait they give the window loop.
#include <gtest/gtest.h>

#include <chrono>

#include "gui/toolkit/ui_context.hpp"

using namespace brenvik::gui;

TEST(UiContext, RepaintRequestsWakeTheLoopAndSetItsWait) {
    int wakes = 0;
    UiContext ui([&] { ++wakes; });
    auto now = UiContext::Clock::now();
    EXPECT_FALSE(ui.time_until_frame(now).has_value());  // idle: sleep until input

    ui.request_repaint_after(std::chrono::milliseconds(100));
    auto wait = ui.time_until_frame(UiContext::Clock::now());
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(*wait, std::chrono::milliseconds(50));
    EXPECT_LE(*wait, std::chrono::milliseconds(100));
    // An earlier request wins; a later one does not push the frame back.
    ui.request_repaint_after(std::chrono::milliseconds(16));
    ui.request_repaint_after(std::chrono::milliseconds(500));
    EXPECT_LE(*ui.time_until_frame(UiContext::Clock::now()), std::chrono::milliseconds(16));
    EXPECT_EQ(wakes, 2);

    ui.request_repaint();
    EXPECT_EQ(*ui.time_until_frame(UiContext::Clock::now()), UiContext::Clock::duration::zero());
    EXPECT_EQ(wakes, 3);
    ui.begin_frame(UiContext::Clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(ui.time_until_frame(UiContext::Clock::now()).has_value());

    ui.detach_wake();
    ui.request_repaint();
    EXPECT_EQ(wakes, 3);
}
