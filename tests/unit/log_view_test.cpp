// The log card's text view: wrapping, taking only new text, and following new lines.
#include <gtest/gtest.h>

#include <string>

#include "gui/toolkit/log_view.hpp"
#include "gui/workers/task.hpp"
#include "support/headless_ui.hpp"

using namespace brenvik::gui;

TEST_F(Headless, LogViewWrapsTakesOnlyNewTextAndStartsOverAfterAClear) {
    TaskLog log;
    LogView view;
    append_log(log, std::string(300, 'a'));
    append_log(log, "");
    view.sync(log.text, log.generation);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    const std::size_t wrapped = view.visual_line_count();
    EXPECT_GT(wrapped, 3u);  // 300 characters do not fit in 200 points

    append_log(log, "one more");
    view.sync(log.text, log.generation);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    EXPECT_EQ(view.visual_line_count(), wrapped + 1);
    EXPECT_EQ(view.text(), std::string(300, 'a') + "\n\none more\n");

    clear_log(log);
    append_log(log, "fresh");
    view.sync(log.text, log.generation);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    EXPECT_EQ(view.text(), "fresh\n");
    EXPECT_EQ(view.visual_line_count(), 1u);
}

TEST_F(Headless, LogViewLaysOutOddOutputWithoutStalling) {
    // What a child may print: a very long line without a break, control bytes, replacement marks.
    TaskLog log;
    LogView view;
    append_log(log, std::string(300000, 'x'));
    append_log(log, std::string("nul\0byte\rcr\tx \xEF\xBF\xBD end", 27));
    append_log(log, std::string(50, ' '));
    view.sync(log.text, log.generation);
    frame([&] {
        view.draw("log", ImVec2(200, 300));
        view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f);
    });
    // The long line is cut into lines of a few dozen characters each; the others follow.
    EXPECT_GT(view.visual_line_count(), 300000u / 60);
    EXPECT_LT(view.visual_line_count(), 300000u / 10);
}

TEST_F(Headless, LogViewFollowsNewLinesUntilScrolledUp) {
    TaskLog log;
    LogView view;
    for (int i = 0; i < 200; ++i) append_log(log, "line " + std::to_string(i));
    float scroll = 0, max_scroll = 0;
    auto body = [&] {
        view.sync(log.text, log.generation);
        view.draw("log", ImVec2(600, 200));
        ImGui::BeginChild("log");  // the same child again, to read its scroll state
        scroll = ImGui::GetScrollY();
        max_scroll = ImGui::GetScrollMaxY();
        ImGui::EndChild();
    };
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_GT(max_scroll, 0.0f);
    EXPECT_FLOAT_EQ(scroll, max_scroll);

    for (int i = 0; i < 50; ++i) append_log(log, "more " + std::to_string(i));
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_FLOAT_EQ(scroll, max_scroll);  // followed the new lines

    // The user scrolls up with the wheel: the view stays there while lines keep arriving.
    mouse(ImVec2(100, 100), false);
    ImGui::GetIO().MouseWheel = 5.0f;
    frame(body);
    ImGui::GetIO().MouseWheel = 0.0f;
    frame(body);
    const float parked = scroll;
    EXPECT_LT(parked, max_scroll);
    for (int i = 0; i < 20; ++i) append_log(log, "later " + std::to_string(i));
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_FLOAT_EQ(scroll, parked);
}
