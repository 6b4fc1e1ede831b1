// The widgets: their geometry, and their behaviour driven frame by frame in a toolkit context
// without a screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/toolkit/widgets.hpp"
#include "support/headless_ui.hpp"

using namespace brenvik::gui;

TEST(Widgets, PlaceholderIsAPhoneShapeCentredInItsArea) {
    auto r = placeholder_rects(ImVec2(0, 0), 160, 212);
    EXPECT_NEAR(r.outer_max.x - r.outer_min.x, 140.8f, 1e-3);
    EXPECT_NEAR(r.outer_max.y - r.outer_min.y, 195.04f, 1e-3);
    EXPECT_NEAR(r.outer_min.x, (160 - 140.8f) / 2, 1e-3);
    EXPECT_NEAR(r.outer_min.y, (212 - 195.04f) / 2, 1e-3);
    EXPECT_NEAR(r.inner_max.x - r.inner_min.x, 134.8f, 1e-3);
    EXPECT_NEAR(r.inner_max.y - r.inner_min.y, 189.04f, 1e-3);
}

TEST(Widgets, ToggleKnobSlidesBetweenItsEnds) {
    // The knob's position is linear in the last argument: 13 past the first argument at 0, 31 past
    // it at 1, and at 0.5 halfway between, 100 + 13 + 18 × 0.5 = 122.
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 0), 113);
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 1), 131);
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 0.5f), 122);
}

TEST_F(Headless, ToggleFlipsOnItsSwitchOrItsTextAndAnimatesTheKnob) {
    bool setting = false;
    ImVec2 switch_min, label_min;
    bool changed = false;
    auto body = [&] {
        switch_min = ImGui::GetCursorScreenPos();
        changed |= draw_toggle_row("multi", setting, "MultiBoot: a label that is clicked as well");
        label_min = ImGui::GetItemRectMin();
    };
    frame(body);
    // The switch is 44 wide and 26 high (the next test subtracts 44 from the row, and calls text
    // above 26 taller than it), so (22, 13) is its centre.
    click(switch_min + ImVec2(22, 13), body);
    EXPECT_TRUE(setting);
    EXPECT_TRUE(changed);
    // The knob is still moving right after the click: the toggle asks for more frames.
    EXPECT_TRUE(ui_->time_until_frame(UiContext::Clock::now()).has_value());
    // begin_frame clears any repaint still pending from the animation frames, so the check below
    // sees only what the last frame asked for.
    for (int i = 0; i < 10; ++i) frame(body);
    ui_->begin_frame();
    frame(body);
    EXPECT_FALSE(ui_->time_until_frame(UiContext::Clock::now()).has_value());  // settled: no more frames

    changed = false;
    // A click on the label alone must flip the setting back, so the whole row, text included,
    // reacts.
    click(label_min + ImVec2(20, 8), body);
    EXPECT_FALSE(setting);
    EXPECT_TRUE(changed);
}

TEST_F(Headless, ToggleLabelStartsThreePointsBelowTheSwitchTopAndGrowsDownwards) {
    const std::string text = "MultiBoot: một nhãn dài phải xuống dòng nhiều lần trong một cột hẹp như thế này";
    float row_h = 0, label_w = 0;
    frame([&] {
        ImGui::BeginChild("narrow", ImVec2(160, 400));
        // The setting is a temporary that lives to the end of this statement; only the row's
        // height is read.
        draw_toggle_row("multi", *std::make_unique<bool>(false), text);
        row_h = ImGui::GetItemRectSize().y;
        // The label gets the width left after the 44-wide switch and one item spacing, which is
        // the width the height is measured against below.
        label_w = ImGui::GetContentRegionAvail().x - 44 - ImGui::GetStyle().ItemSpacing.x;
        ImGui::EndChild();
    });
    const float text_h = ImGui::CalcTextSize(text.c_str(), nullptr, false, label_w).y;
    ASSERT_GT(text_h, 26.0f);  // several lines: taller than the switch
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
        // Subtracting the text line and the 16 of space gives where the third line would start if
        // vertical_space added nothing, so equality with second_top means no item spacing was
        // added on top.
        third_top = ImGui::GetItemRectMin().y - ImGui::GetTextLineHeight() - 16.0f;
    });
    EXPECT_FLOAT_EQ(second_top - first_bottom, 4.0f);
    EXPECT_FLOAT_EQ(third_top, second_top);
}

TEST_F(Headless, ChipShortensALongTextInsteadOfWrapping) {
    float width = 0, height = 0, short_height = 0;
    frame([&] {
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
    // Fitting within the 200 of the child but wider than 150 shows the long chip was shortened to
    // the space, and its height matching the short chip's shows it stayed on one line.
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
        // The cursor is read between the two buttons, so the click below lands inside the disabled
        // one.
        pos = ImGui::GetCursorScreenPos();
        clicked |= accent_button("Cài", false);
        disabled_size = ImGui::GetItemRectSize();
    };
    frame(body);
    click(pos + ImVec2(10, 10), body);
    EXPECT_FALSE(clicked);
    EXPECT_FLOAT_EQ(disabled_size.y, 36.0f);
    EXPECT_EQ(enabled_size.x, disabled_size.x);
}

TEST_F(Headless, TintedCardGrowsToItsMinimumHeightButNotBelowItsContent) {
    const std::vector<std::string> none;
    const std::vector<std::string> many(12, std::string("một mục"));
    float empty_h = 0, tall_h = 0, content_h = 0, near_h = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 800));
        draw_tinted_list_card("Còn lỗi", "!", none, palette::kWarning, "Chưa ghi nhận lỗi nào.", 0);
        empty_h = ImGui::GetItemRectSize().y;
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
    EXPECT_GT(content_h, 12 * 18.0f);
    EXPECT_NEAR(near_h, empty_h + 3, 0.5f);
}

TEST_F(Headless, TintedCardRowsOutOfViewTakeTheirPlaceAndDrawNothing) {
    // Rows of every shape: short, wrapping onto several lines, broken by line feeds, empty.
    std::vector<std::string> items;
    for (int i = 0; i < 400; ++i) {
        std::string item = "mục " + std::to_string(i);
        // Item 4 gets four " dài hơn" (4 % 17), item 2 two extra lines, items 5, 16, 27 and so on
        // are emptied, and some items fall into several of these.
        if (i % 3 == 1) for (int w = 0; w < i % 17; ++w) item += " dài hơn";
        if (i % 7 == 2) item += "\ndòng thứ hai\nthứ ba";
        if (i % 11 == 5) item.clear();
        items.push_back(item);
    }
    // Every row drawn, as the card drew them before it drew only those in view.
    const auto every_row = [&] {
        const float width = ImGui::GetContentRegionAvail().x - 28;
        // The reference card is built by hand with the card's tinted fill and margins of 14, 28
        // narrower than the space, so its layout matches the card's except that every row is
        // drawn.
        begin_frame(FrameStyle{tinted_card_fill(palette::kSuccess), 14.0f, Margin::all(14.0f), std::nullopt},
                    ImVec2(width, 0));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        draw_card_header("Đã chạy", items.size());
        vertical_space(4.0f);
        for (const auto& item : items) draw_marker_row("✓", item, palette::kSuccess);
        ImGui::PopTextWrapPos();
        end_frame();
    };
    // Scroll 1e9 is clamped to the child's maximum, so the three passes check the top, the middle
    // and the bottom of the list.
    for (const float scroll : {0.0f, 2000.0f, 1e9f}) {
        ImRect card, reference;
        int vertices = 0, reference_vertices = 0;
        // Three frames let the child's content size and its scroll limit settle before anything is
        // measured.
        for (int i = 0; i < 3; ++i)
            frame([&] {
                const auto drawn = [&](const char* id, const std::function<void()>& draw, ImRect& rect, int& count) {
                    ImGui::BeginChild(id, ImVec2(300, 400));
                    ImGui::SetScrollY(std::min(scroll, ImGui::GetScrollMaxY()));
                    const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
                    draw();
                    // The rectangles are taken relative to the child's position, so the card and
                    // the reference can be compared although they sit in different children.
                    rect = ImRect(ImGui::GetItemRectMin() - ImGui::GetWindowPos(),
                                  ImGui::GetItemRectMax() - ImGui::GetWindowPos());
                    count = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
                    ImGui::EndChild();
                };
                drawn("card", [&] {
                    draw_tinted_list_card("Đã chạy", "✓", items, palette::kSuccess, "", 0);
                }, card, vertices);
                drawn("reference", every_row, reference, reference_vertices);
            });
        EXPECT_EQ(card.Min.y, reference.Min.y) << scroll;
        EXPECT_EQ(card.Max.y, reference.Max.y) << scroll;  // every row took its place
        EXPECT_GT(card.GetHeight(), 8000.0f);
        // The 400 markers alone would take ten thousand vertices.
        EXPECT_LT(vertices, 6000) << scroll;
        EXPECT_GT(reference_vertices, 10000) << scroll;
    }
}

TEST_F(Headless, AServersTextOfAnyLengthIsCutWithAnEllipsisAtACharactersEnd) {
    std::string text = "xx";
    // The text is 6002 bytes: "xx", then characters starting at bytes 2, 5, 8 and so on; the one
    // starting at byte 998 spans 998 to 1000, so the cut moves back to 998.
    for (int i = 0; i < 2000; ++i) text += "ạ";  // three bytes each: byte 1,000 falls inside one
    float height = 0, wrap = 0;
    int vertices = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 700));
        wrap = ImGui::GetContentRegionAvail().x;
        ImGui::PushTextWrapPos(0.0f);
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        colored_text(text, palette::kText);
        vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
        height = ImGui::GetItemRectSize().y;
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
    });
    const std::string shown = text.substr(0, 998) + "…";
    EXPECT_FLOAT_EQ(height, ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap).y);
    // 332 characters, "xx" and the ellipsis make 335 glyphs at 4 vertices each, so the bounds show
    // the cut text was drawn and not the full 2002 characters.
    EXPECT_GT(vertices, 300 * 4);
    EXPECT_LE(vertices, 336 * 4);
}

TEST_F(Headless, ContentOfAFrameEndsAtItsRightMargin) {
    float outer_avail = 0, inner_avail = 0, nested_avail = 0, after_avail = 0, card_w = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 400));
        outer_avail = ImGui::GetContentRegionAvail().x;
        begin_frame(white_card());
        inner_avail = ImGui::GetContentRegionAvail().x;
        begin_frame(FrameStyle{palette::kCard, 14.0f, Margin::all(14.0f), std::nullopt});
        nested_avail = ImGui::GetContentRegionAvail().x;
        ImGui::TextUnformatted("x");
        end_frame();
        card_w = end_frame().GetWidth();
        after_avail = ImGui::GetContentRegionAvail().x;
        ImGui::EndChild();
    });
    // white_card takes 36 from the width, a nested frame with margins of 14 takes 28 more, and
    // after both end the space is the child's again.
    EXPECT_FLOAT_EQ(inner_avail, outer_avail - 36.0f);
    EXPECT_FLOAT_EQ(nested_avail, outer_avail - 36.0f - 28.0f);
    EXPECT_FLOAT_EQ(after_avail, outer_avail);
    EXPECT_LE(card_w, outer_avail);
}

TEST_F(Headless, TintedCardItemsWrapInsideTheCardMargin) {
    // Short words, so that every line ends close to where it wraps.
    std::string long_item;
    // Two-byte words break often, so the last glyph of a wrapped line lies close to the wrap
    // position.
    for (int i = 0; i < 80; ++i) long_item += "ừ ";
    const std::vector<std::string> items{long_item};
    float card_left = 0, card_right = 0, text_right = 0, text_h = 0;
    frame([&] {
        ImGui::BeginChild("c", ImVec2(300, 400));
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        draw_tinted_list_card("Đã chạy", "✓", items, palette::kSuccess, "", 0);
        card_right = ImGui::GetItemRectMax().x;
        card_left = ImGui::GetItemRectMin().x;
        // Glyphs are the vertices textured from the font atlas; fills use its white pixel.
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        for (int i = before; i < list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = list->VtxBuffer[i];
            // Only vertices that sample the atlas outside its white pixel are glyphs; the
            // rightmost of them is where the text really ends.
            if (v.uv.x != white.x || v.uv.y != white.y) text_right = std::max(text_right, v.pos.x);
        }
        text_h = ImGui::GetItemRectSize().y;
        ImGui::EndChild();
    });
    EXPECT_FLOAT_EQ(card_right - card_left, 300.0f);  // as wide as its area, margin included
    EXPECT_GT(text_h, 80.0f);                          // the item took several lines
    // The text stays within the card's right margin of 14 but reaches within 20 of it, so it wraps
    // at the margin and not well before it.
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
    // Three frames let the window size itself to its content and then centre that size.
    for (int i = 0; i < 3; ++i) frame(body);
    // The window's centre lands on (640, 400) and its width is the 380 of content plus 24 of
    // margin on each side.
    EXPECT_NEAR(size.x, 380 + 48, 1.0f);  // content and the margin of 24 on both sides
    EXPECT_NEAR(pos.x + size.x / 2, 640, 1.0f);
    EXPECT_NEAR(pos.y + size.y / 2, 400, 1.0f);
    EXPECT_FALSE(backdrop);
    // A press at (20, 20) falls outside the modal window and counts as a backdrop click.
    mouse(ImVec2(20, 20), true);
    frame(body);
    EXPECT_TRUE(backdrop);
    // The button is released before the next press so that the press at the window's centre is a
    // new click, which the modal must not report as one on the backdrop.
    mouse(ImVec2(20, 20), false);
    frame(body);
    mouse(ImVec2(640, 400), true);
    frame(body);
    EXPECT_FALSE(backdrop);
}

// The Chinese names of the community list ("小米平板 5 Pro 12.4", "小米 14") draw with real glyphs in
// every font; characters no carried text uses are not added to the atlas.
TEST_F(Headless, TheCarriedChineseNamesHaveGlyphsInEveryFont) {
    const std::pair<Family, float> fonts[] = {
        {Family::Proportional, kBodySize}, {Family::Proportional, kSmallSize}, {Family::Semibold, kBodySize},
        {Family::Semibold, 20.0f}, {Family::Monospace, kMonospaceSize}};
    // Each family and size checked has its own glyphs, so all four carried characters must be
    // present in every one of them.
    for (const auto& [family, size] : fonts) {
        ImFont* f = font(family, size);
        for (ImWchar c : {0x5C0F, 0x7C73, 0x5E73, 0x677F})  // 小 米 平 板
            EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << std::hex << c << " at " << size;
        // A character no carried text uses must be left out of the atlas, so neither this font nor
        // any other gives a glyph for it.
        EXPECT_EQ(f->FindGlyphNoFallback(0x4E2D), nullptr);  // 中: in no carried text
    }
}
