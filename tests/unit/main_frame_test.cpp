// The window's frame drawn without a screen: the page switch, the install page's columns, the
// frames it asks for, and the floating windows over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/app.hpp"
#include "gui/main_frame.hpp"
#include "platform/process.hpp"
#include "support/device_record.hpp"
#include "support/headless_ui.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::device_record;

namespace {

class Frame : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app_ = create_app(AppSetup{{device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .soc = "SM8550", .products = {"sheng"}})},
                                   "/nonexistent-engine", ui_, std::nullopt});
    }
    void TearDown() override {
        app_.reset();
        Headless::TearDown();
    }
    void draw() {
        ImGui::NewFrame();
        update_main_window(*app_);
        ImGui::Render();
    }
    ImGuiWindow* window_named(std::string_view part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(w->Name).find(part) != std::string_view::npos && w->Active) return w;
        return nullptr;
    }
    std::unique_ptr<AppState> app_;
};

}  // namespace

TEST_F(Frame, PageSwitchSegmentsSitAtTheRightOfTheHeaderAndAClickSwitchesPages) {
    // The header card spans the window less 16 on each side; its row ends 18 inside it, and the
    // switch (308 x 40) is centred on the 44-point row that starts 10 below the card's top.
    const ImVec2 switch_min(1280 - 16 - 18 - 308, 16 + 10 + 2);
    const ImRect second = page_segment_rect(switch_min, 1);
    EXPECT_FLOAT_EQ(second.Min.x, switch_min.x + 154);
    EXPECT_FLOAT_EQ(second.Min.y, switch_min.y + 4);
    EXPECT_FLOAT_EQ(second.GetWidth(), 150);
    EXPECT_FLOAT_EQ(second.GetHeight(), 32);

    ImGui::GetIO().MousePos = second.GetCenter();
    draw();
    draw();
    ASSERT_NE(window_named("status-column"), nullptr);
    ImGui::GetIO().MouseDown[0] = true;
    draw();
    ImGui::GetIO().MouseDown[0] = false;
    draw();
    EXPECT_EQ(app_->page, Page::Gallery);
    draw();
    EXPECT_EQ(window_named("status-column"), nullptr);
    EXPECT_NE(window_named("gallery"), nullptr);

    // On the gallery page the search field takes the row's right end and the switch moves left
    // by its width and 8 points: a click on its first segment goes back.
    ImGui::GetIO().MousePos = page_segment_rect(switch_min - ImVec2(268, 0), 0).GetCenter();
    draw();
    ImGui::GetIO().MouseDown[0] = true;
    draw();
    ImGui::GetIO().MouseDown[0] = false;
    draw();
    EXPECT_EQ(app_->page, Page::Install);
}

TEST_F(Frame, InstallPageColumnsFillThePanelAndTheStatusCardMeasuresItsDeviceSection) {
    draw();
    draw();
    ImGuiWindow* status = window_named("status-column");
    ImGuiWindow* work = window_named("work-column");
    ASSERT_TRUE(status && work);
    // The toolkit gives child areas whole-point sizes.
    EXPECT_FLOAT_EQ(status->Pos.x, 16);
    EXPECT_NEAR(status->Size.x, (1248 - 16) * 0.4f, 1.0f);
    EXPECT_NEAR(work->Pos.x, 16 + (1248 - 16) * 0.4f + 16, 1.0f);
    EXPECT_NEAR(work->Pos.x + work->Size.x, 1264, 1.0f);
    EXPECT_FLOAT_EQ(status->Pos.y, work->Pos.y);
    // The panel ends 16 above the bottom bar (12-point text with 8 above and below).
    EXPECT_NEAR(status->Pos.y + status->Size.y, 800 - 28 - 16, 1.0f);

    // Waiting: title, detail and four step rows; the drawing asks for its next frame soon.
    EXPECT_GT(app_->install.status_content_height, 22.0f * 4);
    EXPECT_LT(app_->install.status_content_height, 220.0f);
    auto due = ui_->time_until_frame(UiContext::Clock::now());
    ASSERT_TRUE(due.has_value());
    EXPECT_LE(*due, std::chrono::milliseconds(16));
}

TEST_F(Frame, WindowStartLoadsTheCommunityListWithoutTheProfiledDevices) {
    auto app = create_app(AppSetup{{device_record("mine", {.products = {"alioth"}})}, "/nonexistent-engine", ui_, std::nullopt});
    EXPECT_EQ(app->community.size(), 171u);
    EXPECT_EQ(std::ranges::count(app->community, std::string("alioth"), &Community::id), 0);
}

TEST_F(Frame, AConnectedDeviceWithNoTaskAsksForNoFurtherFrames) {
    app_->device_watch->value = watch::Fastboot{"F1", "sheng"};
    draw();
    ui_->begin_frame(UiContext::Clock::now());
    draw();
    EXPECT_FALSE(ui_->time_until_frame(UiContext::Clock::now()).has_value());
}

TEST_F(Frame, ARunningTaskRepaintsEveryTenthOfASecond) {
    SKIP_ON_WINDOWS("the running task is the Unix program sleep");
    app_->device_watch->value = watch::Fastboot{"F1", "sheng"};
    auto child = Child::spawn(ProcessSpec{"sleep", {"30"}}, {false, false, false, false});
    ASSERT_TRUE(child.has_value()) << child.error();
    app_->task->child = std::move(*child);
    append_log(*app_->log, "» brenvik install --from /e/images/a");
    append_log(*app_->log, "Sending sparse 'tolvex' 3/12 (65536 KB)");
    draw();
    ui_->begin_frame(UiContext::Clock::now());
    draw();
    auto due = ui_->time_until_frame(UiContext::Clock::now());
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, std::chrono::milliseconds(16));  // connected: the drawing itself is still
    EXPECT_LE(*due, std::chrono::milliseconds(100));
    (void)app_->task->child->kill_tree();
    app_->task->child->wait();
}

TEST_F(Frame, TheDeviceInformationWindowClosesOnEscapeOrABackdropClick) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 256;
    app_->gallery.info_card = GalleryCard{};
    draw();
    draw();
    EXPECT_TRUE(app_->gallery.info_card.has_value());
    io.KeysDown[256] = true;
    draw();
    io.KeysDown[256] = false;
    EXPECT_FALSE(app_->gallery.info_card.has_value());

    app_->gallery.info_card = GalleryCard{};
    io.MousePos = ImVec2(20, 400);  // far from the centred window
    draw();
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_FALSE(app_->gallery.info_card.has_value());
}

TEST_F(Frame, TheWipeWindowShowsOnlyForAParkedInstallOfThreeArguments) {
    app_->install.pending_install = PendingInstall{{"install", "--from"}, ""};
    draw();
    EXPECT_TRUE(app_->install.pending_install.has_value());  // too short: no window, stays parked
    EXPECT_EQ(window_named("Xác nhận xoá dữ liệu"), nullptr);
    app_->install.pending_install = PendingInstall{{"install", "--from", "/e/images/a"}, ""};
    draw();
    EXPECT_NE(window_named("Xác nhận xoá dữ liệu"), nullptr);
}
