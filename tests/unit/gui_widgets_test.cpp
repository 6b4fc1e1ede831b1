// Widgets and the log view driven frame by frame in a toolkit context without a screen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui/app.hpp"
#include "gui/fonts.hpp"
#include "gui/pictures.hpp"
#include "platform/assets.hpp"
#include "gui/log_view.hpp"
#include "gui/theme.hpp"
#include "gui/ui_context.hpp"
#include "gui/widgets.hpp"
#include "platform/files.hpp"
#include "support/headless_ui.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::gui;

// The switch is found from the cursor position saved just before the row, and the offset of 22, 13
// is half of the 44 and 26 that the label-layout test uses for the switch's width and height, so
// the click lands mid-switch. The later click uses the item rectangle left by the row instead, so
// it lands on the text.
TEST_F(Headless, ToggleFlipsOnItsSwitchOrItsTextAndAnimatesTheKnob) {
    bool setting = false;
    ImVec2 switch_min, label_min;
    bool changed = false;
    // `changed` is or-ed rather than assigned, so a change reported in any one of the frames that
    // click() runs is kept.
    auto body = [&] {
        switch_min = ImGui::GetCursorScreenPos();
        changed |= draw_toggle_row("multi", setting, "MultiBoot: a label that is clicked as well");
        label_min = ImGui::GetItemRectMin();
    };
    // A first frame is needed so that switch_min holds a real position before the click aims at
    // it.
    frame(body);
    click(switch_min + ImVec2(22, 13), body);
    EXPECT_TRUE(setting);
    EXPECT_TRUE(changed);
    // The knob is still moving right after the click: the toggle asks for more frames.
    EXPECT_TRUE(ui_->time_until_frame(UiContext::Clock::now()).has_value());
    // Ten frames alone are not asserted to finish the animation; the frame begun a second after
    // now, well past the knob's motion, is what lets the next frame find it settled.
    for (int i = 0; i < 10; ++i) frame(body);
    ui_->begin_frame(UiContext::Clock::now() + std::chrono::seconds(1));
    frame(body);
    EXPECT_FALSE(ui_->time_until_frame(UiContext::Clock::now()).has_value());  // settled: no more frames

    // Reset so that the second assertion sees only what the click on the text reported.
    changed = false;
    click(label_min + ImVec2(20, 8), body);
    EXPECT_FALSE(setting);
    EXPECT_TRUE(changed);
}

TEST_F(Headless, ToggleLabelStartsThreePointsBelowTheSwitchTopAndGrowsDownwards) {
    // The text is long enough to wrap several times in the 160-point child, so the row's height
    // comes from the label rather than the switch.
    const std::string text = "MultiBoot: một nhãn dài phải xuống dòng nhiều lần trong một cột hẹp như thế này";
    float row_h = 0, label_w = 0;
    frame([&] {
        ImGui::BeginChild("narrow", ImVec2(160, 400));
        // The bool is owned by the temporary unique_ptr, which lives until the end of this
        // statement; its value plays no part in the measurement.
        draw_toggle_row("multi", *std::make_unique<bool>(false), text);
        row_h = ImGui::GetItemRectSize().y;
        // Measured inside the child, so that the wrap width matches the row's own: the remaining
        // width minus the switch's 44 and one item spacing.
        label_w = ImGui::GetContentRegionAvail().x - 44 - ImGui::GetStyle().ItemSpacing.x;
        ImGui::EndChild();
    });
    // Computed after the frame with the same font and wrap width, so it is the height the label
    // itself takes.
    const float text_h = ImGui::CalcTextSize(text.c_str(), nullptr, false, label_w).y;
    ASSERT_GT(text_h, 26.0f);  // several lines: taller than the switch
    // The row is the 3-point offset plus the wrapped text, so the label sets the height and the
    // switch adds nothing below it; 0.5 allows for rounding.
    EXPECT_NEAR(row_h, 3.0f + text_h, 0.5f);
}

TEST_F(Headless, VerticalSpaceReplacesTheItemSpacing) {
    float first_bottom = 0, second_top = 0, third_top = 0;
    frame([&] {
        ImGui::TextUnformatted("một");
        first_bottom = ImGui::GetItemRectMax().y;
        vertical_space(4.0f);
        ImGui::TextUnformatted("hai");
        second_top = ImGui::GetItemRectMin().y;
        vertical_space(16.0f);
        ImGui::TextUnformatted("ba");
        // The third text's top, minus one line height and the 16 of space, is where the second
        // text's top would be if only that space lay between them.
        third_top = ImGui::GetItemRectMin().y - ImGui::GetTextLineHeight() - 16.0f;
    });
    // Exactly 4 means the style's item spacing was not added on top of the requested space.
    EXPECT_FLOAT_EQ(second_top - first_bottom, 4.0f);
    EXPECT_FLOAT_EQ(third_top, second_top);
}

TEST_F(Headless, ChipShortensALongTextInsteadOfWrapping) {
    float width = 0, height = 0, short_height = 0;
    frame([&] {
        // Both the item width and the child are 200 wide, so a chip that neither wraps nor
        // overflows must stay at or under 200.
        ImGui::PushItemWidth(200);
        ImGui::BeginChild("narrow", ImVec2(200, 100));
        draw_chip("Bootloader: kiểm tra khi cài — một dòng rất dài không vừa chỗ", palette::kSecondary);
        width = ImGui::GetItemRectSize().x;
        height = ImGui::GetItemRectSize().y;
        draw_chip("Được hỗ trợ", palette::kSuccess);
        short_height = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
        ImGui::PopItemWidth();
    });
    // A width above 150 shows that the long chip used nearly all the room and was shortened, not
    // shrunk to a short text.
    EXPECT_LE(width, 200.0f);
    EXPECT_GT(width, 150.0f);
    EXPECT_FLOAT_EQ(height, short_height);  // one line only
}

TEST_F(Headless, DisabledAccentButtonKeepsItsSizeAndReportsNoClick) {
    ImVec2 enabled_size, disabled_size, pos;
    bool clicked = false;
    auto body = [&] {
        accent_button("Cài", true);
        enabled_size = ImGui::GetItemRectSize();
        // Read between the two buttons, so it is the top-left of the disabled button before that
        // button is drawn.
        pos = ImGui::GetCursorScreenPos();
        clicked |= accent_button("Cài", false);
        disabled_size = ImGui::GetItemRectSize();
    };
    frame(body);
    // The click lands 10 points into the disabled button; `clicked` is or-ed across the frames the
    // click runs.
    click(pos + ImVec2(10, 10), body);
    EXPECT_FALSE(clicked);
    // 36 is the button's full height, kept even when disabled.
    EXPECT_FLOAT_EQ(disabled_size.y, 36.0f);
    EXPECT_EQ(enabled_size.x, disabled_size.x);
}

TEST_F(Headless, LogViewWrapsTakesOnlyNewTextAndStartsOverAfterAClear) {
    TaskLog log;
    LogView view;
    // One line of 300 characters and one empty line; each append ends its text with a newline,
    // which is why the text below holds two newlines in a row.
    append_log(log, std::string(300, 'a'));
    append_log(log, "");
    // sync() copies the log's text into the view; layout() then wraps it at 200 points with the
    // current font.
    view.sync(log);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    const std::size_t wrapped = view.visual_line_count();
    EXPECT_GT(wrapped, 3u);  // 300 characters do not fit in 200 points

    append_log(log, "one more");
    view.sync(log);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    // Exactly one more visual line: the short new line is laid out, and the wrapping of the
    // earlier lines stays as it was.
    EXPECT_EQ(view.visual_line_count(), wrapped + 1);
    EXPECT_EQ(view.text(), std::string(300, 'a') + "\n\none more\n");

    // After the clear, the view must notice that the log restarted and drop its own copy rather
    // than append to it.
    clear_log(log);
    append_log(log, "fresh");
    view.sync(log);
    frame([&] { view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f); });
    EXPECT_EQ(view.text(), "fresh\n");
    EXPECT_EQ(view.visual_line_count(), 1u);
}

TEST_F(Headless, LogViewLaysOutOddOutputWithoutStalling) {
    // What a child may print: a very long line without a break, control bytes, replacement marks.
    TaskLog log;
    LogView view;
    append_log(log, std::string(300000, 'x'));
    // The explicit length keeps the embedded NUL byte and what follows it, where the plain
    // C-string constructor would stop at the NUL.
    append_log(log, std::string("nul\0byte\rcr\tx \xEF\xBF\xBD end", 27));
    append_log(log, std::string(50, ' '));
    view.sync(log);
    frame([&] {
        view.draw("log", ImVec2(200, 300));
        view.layout(ImGui::GetFont(), ImGui::GetFontSize(), 200.0f);
    });
    // The long line is cut into lines of a few dozen characters each; the others follow.
    EXPECT_GT(view.visual_line_count(), 300000u / 60);
    // With 300000 characters, the bounds are 5000 and 30000 visual lines, an average of between 10
    // and 60 characters per wrapped line at 200 points.
    EXPECT_LT(view.visual_line_count(), 300000u / 10);
}

TEST_F(Headless, LogViewFollowsNewLinesUntilScrolledUp) {
    TaskLog log;
    LogView view;
    // 200 lines are far taller than the 200-point view, so there is room to scroll.
    for (int i = 0; i < 200; ++i) append_log(log, "line " + std::to_string(i));
    float scroll = 0, max_scroll = 0;
    auto body = [&] {
        view.sync(log);
        view.draw("log", ImVec2(600, 200));
        ImGui::BeginChild("log");  // the same child again, to read its scroll state
        scroll = ImGui::GetScrollY();
        max_scroll = ImGui::GetScrollMaxY();
        ImGui::EndChild();
    };
    // Several frames let the child measure its content and reach the bottom before the scroll is
    // read.
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_GT(max_scroll, 0.0f);
    EXPECT_FLOAT_EQ(scroll, max_scroll);

    for (int i = 0; i < 50; ++i) append_log(log, "more " + std::to_string(i));
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_FLOAT_EQ(scroll, max_scroll);  // followed the new lines

    // The user scrolls up with the wheel: the view stays there while lines keep arriving.
    mouse(ImVec2(100, 100), false);
    // The mouse rests over the view unpressed; a positive wheel value scrolls up by several lines.
    ImGui::GetIO().MouseWheel = 5.0f;
    frame(body);
    // Cleared at once, so that the next frame does not scroll again and the parked position is
    // stable.
    ImGui::GetIO().MouseWheel = 0.0f;
    frame(body);
    const float parked = scroll;
    EXPECT_LT(parked, max_scroll);
    for (int i = 0; i < 20; ++i) append_log(log, "later " + std::to_string(i));
    for (int i = 0; i < 3; ++i) frame(body);
    // Staying at `parked` shows that new lines no longer pull the view down once the user has
    // scrolled away from the bottom.
    EXPECT_FLOAT_EQ(scroll, parked);
}

TEST_F(Headless, CreateAppStartsWithItsInitialValuesAndTheCachedCatalogue) {
    test::TempDir engine;
    // One cached catalogue entry, and a config whose server setting holds only spaces.
    ASSERT_TRUE(write_file(engine.path() / "catalog-cache.json", R"({"pipa": {"name": "Pad 6", "soc": "SM8250"}})"));
    ASSERT_TRUE(write_file(engine.path() / "config.toml", "server = \"   \"\n"));
    std::vector<Device> profiles(2);
    profiles[0].id = "first";
    // Two profiles, of which only the first has an id; the selection starts at index 0 whatever
    // the ids are.
    auto app = create_app(AppSetup{profiles, engine.path(), ui_, std::nullopt});
    EXPECT_EQ(app->selected_profile, 0u);
    EXPECT_EQ(app->page, 0);
    EXPECT_TRUE(app->multi_boot);
    EXPECT_FALSE(app->single_boot);
    EXPECT_FLOAT_EQ(app->status_content_height, 220.0f);
    EXPECT_FALSE(app->pending_install.has_value());
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(app->index->value));
    EXPECT_TRUE(std::holds_alternative<watch::NoDevice>(app->device_watch->value));
    EXPECT_EQ(app->server, "");  // a blank setting is no server
    ASSERT_EQ(app->catalog->value.size(), 1u);
    EXPECT_EQ(app->catalog->value.at("pipa").name, "Pad 6");
    // Creating the app also sets the toolkit's default font to the proportional family at body
    // size.
    EXPECT_EQ(ImGui::GetIO().FontDefault, font(Family::Proportional, kBodySize));
}

TEST_F(Headless, ADamagedCatalogueCacheGivesAnEmptyCatalogueAndStaysAsItWas) {
    test::TempDir engine;
    // The JSON object is left unclosed, so parsing fails.
    const std::string damaged = "{\"pipa\": [1, 2, 3, 4, 5]";
    ASSERT_TRUE(write_file(engine.path() / "catalog-cache.json", damaged));
    auto app = create_app(AppSetup{{}, engine.path(), ui_, std::nullopt});
    EXPECT_TRUE(app->catalog->value.empty());
    EXPECT_EQ(app->server, "");
    // Compared byte for byte: a failed load must leave the cache file untouched rather than
    // rewrite it empty.
    EXPECT_EQ(read_file(engine.path() / "catalog-cache.json").value_or(""), damaged);
}

TEST(Pictures, TheLogoDecodesAndDamagedBytesGiveTheDecodersText) {
    auto logo = decode_image(asset("logo.png"));
    ASSERT_TRUE(logo.has_value()) << logo.error();
    EXPECT_EQ(logo->width, 512);
    EXPECT_EQ(logo->height, 512);
    EXPECT_EQ(logo->rgba.size(), 512u * 512u * 4u);

    // The first 100 bytes of a valid image, cut short, must fail with the decoder's own message,
    // not an empty one.
    auto damaged = decode_image(asset("logo.png").substr(0, 100));
    ASSERT_FALSE(damaged.has_value());
    EXPECT_FALSE(damaged.error().empty());
    // Empty input is rejected as well.
    EXPECT_FALSE(decode_image("").has_value());
}

TEST(TaskArguments, DeviceAndEngineFolderFollowTheTasksOwnArguments) {
    SKIP_ON_WINDOWS("an engine folder name that is not UTF-8 (Windows paths are UTF-16)");
    AppState app;
    app.profiles.resize(2);
    app.profiles[0].id = "sheng";
    app.profiles[1].id = "pipa";
    app.selected_profile = 1;
    // The trailing byte 0xff is not valid UTF-8, so the folder name cannot be passed on byte for
    // byte.
    app.engine_dir = "/home/u/Engine \xff";
    // The task's own arguments come first, then --device with the id of profile 1 ("pipa"), then
    // --dir with the invalid byte replaced by the replacement-mark bytes.
    EXPECT_EQ(task_arguments(app, {"install", "--from", "/b/x"}),
              (std::vector<std::string>{"install", "--from", "/b/x", "--device", "pipa", "--dir",
                                        "/home/u/Engine \xEF\xBF\xBD"}));
    // echo_line prefixes "» brenvik" and joins the arguments with single spaces.
    EXPECT_EQ(echo_line(task_arguments(app, {"doctor"})), "» brenvik doctor --device pipa --dir /home/u/Engine \xEF\xBF\xBD");
}

TEST_F(Headless, TintedCardGrowsToItsMinimumHeightButNotBelowItsContent) {
    const std::vector<std::string> none;
    const std::vector<std::string> many(12, std::string("một mục"));
    float empty_h = 0, tall_h = 0, content_h = 0, near_h = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 800));
        // With a minimum of 0, the card is only as tall as its empty-list text and its margins.
        draw_tinted_list_card("Còn lỗi", "!", none, palette::kWarning, "Chưa ghi nhận lỗi nào.", 0);
        empty_h = ImGui::GetItemRectSize().y;
        // A body minimum of 138 gives a card 28 taller: 14 of margin above it and 14 below.
        draw_tinted_list_card("Còn lỗi", "!", none, palette::kWarning, "Chưa ghi nhận lỗi nào.", 138);
        tall_h = ImGui::GetItemRectSize().y;
        draw_tinted_list_card("Đã chạy", "✓", many, palette::kSuccess, "", 50);
        content_h = ImGui::GetItemRectSize().y;
        // A minimum just above the content's height is met exactly, not overshot.
        draw_tinted_list_card("Còn lỗi", "!", none, palette::kWarning, "Chưa ghi nhận lỗi nào.", empty_h - 28 + 3);
        near_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
    });
    EXPECT_LT(empty_h, 80.0f);
    EXPECT_NEAR(tall_h, 138.0f + 28.0f, 1.0f);  // the body, plus 14 of margin above and below
    // Twelve items, each at least 18 tall, push the card past the minimum of 50.
    EXPECT_GT(content_h, 12 * 18.0f);
    EXPECT_NEAR(near_h, empty_h + 3, 0.5f);
}

TEST_F(Headless, ContentOfAFrameEndsAtItsRightMargin) {
    float outer_avail = 0, inner_avail = 0, nested_avail = 0, after_avail = 0, card_w = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 400));
        outer_avail = ImGui::GetContentRegionAvail().x;
        // The white card takes 36 from the available width, 18 on each side if the margins are
        // equal.
        begin_frame(white_card());
        inner_avail = ImGui::GetContentRegionAvail().x;
        // The nested frame's Margin::all(14) takes a further 14 + 14 = 28.
        begin_frame(FrameStyle{palette::kCard, 14.0f, Margin::all(14.0f), std::nullopt});
        nested_avail = ImGui::GetContentRegionAvail().x;
        ImGui::TextUnformatted("x");
        end_frame();
        // end_frame() returns the rectangle of the frame it closes; this one is the outer card.
        card_w = end_frame().GetWidth();
        after_avail = ImGui::GetContentRegionAvail().x;
        ImGui::EndChild();
    });
    // After both frames close, the full width is available again, so end_frame restores the cursor
    // region.
    EXPECT_FLOAT_EQ(inner_avail, outer_avail - 36.0f);
    EXPECT_FLOAT_EQ(nested_avail, outer_avail - 36.0f - 28.0f);
    EXPECT_FLOAT_EQ(after_avail, outer_avail);
    EXPECT_LE(card_w, outer_avail);
}

TEST_F(Headless, TintedCardItemsWrapInsideTheCardMargin) {
    // Short words, so that every line ends close to where it wraps.
    std::string long_item;
    // Eighty short words, so that each wrapped line ends within a word's width of the wrap limit.
    for (int i = 0; i < 80; ++i) long_item += "ừ ";
    const std::vector<std::string> items{long_item};
    float card_left = 0, card_right = 0, text_right = 0, text_h = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 400));
        ImDrawList* list = ImGui::GetWindowDrawList();
        // Only vertices added after this count belong to the card, so earlier draw data cannot
        // affect text_right.
        const int before = list->VtxBuffer.Size;
        draw_tinted_list_card("Đã chạy", "✓", items, palette::kSuccess, "", 0);
        card_right = ImGui::GetItemRectMax().x;
        card_left = ImGui::GetItemRectMin().x;
        // Glyphs are the vertices textured from the font atlas; fills use its white pixel.
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        for (int i = before; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            // A vertex not mapped to the white pixel is part of a glyph; the rightmost one marks
            // where the text ends.
            if (v.uv.x != white.x || v.uv.y != white.y) text_right = std::max(text_right, v.pos.x);
        }
        text_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
    });
    EXPECT_FLOAT_EQ(card_right - card_left, 300.0f);  // as wide as its area, margin included
    EXPECT_GT(text_h, 80.0f);                          // the item took several lines
    // The text ends at or inside the card's 14-point right margin, and within 20 points of it, so
    // it wraps at the margin rather than earlier.
    EXPECT_LE(text_right, card_right - 14.0f);
    EXPECT_GT(text_right, card_right - 14.0f - 20.0f);
}

TEST_F(Headless, FloatingWindowsAreCentredAndAModalReportsBackdropClicks) {
    ImVec2 pos, size;
    bool backdrop = false;
    auto body = [&] {
        FloatingWindow w{"Xác nhận xoá dữ liệu"};
        w.modal = true;
        if (begin_floating_window(w, &backdrop)) {
            ImGui::Dummy(ImVec2(380, 100));
            pos = ImGui::GetWindowPos();
            size = ImGui::GetWindowSize();
        }
        end_floating_window();
    };
    // Three frames give an auto-sized window time to measure its content and centre itself before
    // it is checked.
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_NEAR(size.x, 380 + 48, 1.0f);  // content and the margin of 24 on both sides
    // The window's centre lands at 640, 400, the same point pressed later as a spot inside the
    // window.
    EXPECT_NEAR(pos.x + size.x / 2, 640, 1.0f);
    EXPECT_NEAR(pos.y + size.y / 2, 400, 1.0f);
    EXPECT_FALSE(backdrop);
    // Pressing at 20, 20, outside the window, is reported as a backdrop click.
    mouse(ImVec2(20, 20), true);
    frame(body);
    EXPECT_TRUE(backdrop);
    // Releasing first makes the next press a new click rather than a continued hold.
    mouse(ImVec2(20, 20), false);
    frame(body);
    // A press inside the window is not a backdrop click, and the flag is cleared again.
    mouse(ImVec2(640, 400), true);
    frame(body);
    EXPECT_FALSE(backdrop);
}
