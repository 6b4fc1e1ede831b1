// The install page: what the status column derives from the snapshot and the log, the frame's
// per-frame decisions, and the frame's geometry drawn without a screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui/app.hpp"
#include "gui/main_frame.hpp"
#include "gui/status_column.hpp"
#include "platform/process.hpp"
#include "support/device_record.hpp"
#include "support/headless_ui.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::device_record;

namespace {

AdbDeviceFacts adb(std::string codename, BootloaderLock lock, std::string name = "Xiaomi 23043RP34C") {
    return AdbDeviceFacts{"S1", std::move(codename), std::move(name), "14", lock};
}

std::string echo(std::string_view args) { return "» brenvik " + std::string(args) + "\n"; }

}  // namespace

TEST(StatusColumn, ConnectionStatusFollowsTheSnapshot) {
    struct Case {
        DeviceWatch snapshot;
        std::string title, detail;
        Rgba color;
        int step;
    };
    const Case cases[] = {
        {watch::NoDevice{}, "Đang chờ kết nối", "Cắm thiết bị vào máy tính bằng cáp USB.", palette::kAccent, 0},
        {watch::ToolError{"no adb"}, "Chưa có adb/fastboot", "no adb", palette::kError, 0},
        {watch::NotReady{"offline"}, "Máy chưa sẵn sàng", "offline", palette::kWarning, 1},
        {watch::Unauthorized{"S1"}, "Cho phép gỡ lỗi USB",
         "Trên máy, bấm \"Cho phép\" và tích \"Luôn cho phép từ máy tính này\".", palette::kWarning, 2},
        {adb("pipa", BootloaderLock::Unlocked), "Đã kết nối", "Xiaomi 23043RP34C · Android 14", palette::kSuccess, 4},
        {watch::Fastboot{"F1", "sheng"}, "Đã kết nối ở chế độ fastboot", "Mã máy: sheng", palette::kSuccess, 4},
    };
    for (const auto& c : cases) {
        auto s = connection_status(c.snapshot);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.color, c.color) << c.title;
        EXPECT_EQ(s.step, c.step) << c.title;
    }
}

TEST(StatusColumn, ProgressOfOneLine) {
    struct Case {
        std::string line;
        std::optional<Progress> expected;
    };
    const Case cases[] = {
        {"Đang tải payload.img 12% (1.2 GB)", Progress{12, 100}},
        {"50% then 70%", Progress{50, 100}},               // the first sign counts
        {"x 250%", Progress{100, 100}},                    // clamped
        {"a 1.5% b", Progress{5, 100}},                    // only the digits right before the sign
        {"100 %", std::nullopt},                           // no digit right before the sign
        {"  Sending sparse 'tolvex' 3/12 (4096 KB)", Progress{2, 12}},
        {"Sending sparse 'tolvex' 1/1 (10 KB)", Progress{0, 1}},
        {"Sending sparse 'tolvex' 0/4", Progress{0, 4}},
        {"Sending sparse 'tolvex' 3/0", std::nullopt},     // no chunks
        {"Sending sparse 'tolvex' 3/12, done", std::nullopt},  // the first piece with a slash fails
        {"Sending sparse a/b 3/12", std::nullopt},
        {"sending sparse 'tolvex' 3/12", std::nullopt},    // case-sensitive
        {"Sending 'boot' (4096 KB)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(line_progress(c.line), c.expected) << c.line;
    EXPECT_EQ((Progress{2, 12}.percent()), 16);
    EXPECT_EQ((Progress{29, 100}.percent()), 29);  // exact, where 0.29 * 100 in floating point is not
}

TEST(StatusColumn, RunningTaskFromTheLog) {
    struct Case {
        const char* what;
        std::string log;
        std::string title;
        std::optional<Progress> progress;
        std::string last_line;
    };
    const std::string earlier = echo("pull --os x") + "  90%\n✓ Xong\n";
    const Case cases[] = {
        {"chunk rule on the last line", earlier + echo("install --from /b --device sheng") + "12%\r\n" +
                                            "Sending sparse 'tolvex' 3/12 (4096 KB)\n",
         "Đang cài đặt…", Progress{2, 12}, "Sending sparse 'tolvex' 3/12 (4096 KB)"},
        {"first chunk", echo("boot") + "Sending sparse 'x' 1/1\n\n   \n", "Đang khởi động…", Progress{0, 1},
         "Sending sparse 'x' 1/1"},
        {"percentage six kept lines back", echo("pull") + "40%\na\nb\n\nc\nd\ne\n", "Đang tải bản dựng…",
         std::nullopt, "e"},
        {"percentage five kept lines back", echo("pull") + "40%\nb\nc\nd\n  e  \n", "Đang tải bản dựng…",
         Progress{40, 100}, "e"},
        {"doctor", echo("doctor --dir /e") + "» adb version\n", "Đang kiểm tra công cụ…", std::nullopt,
         "» adb version"},
        {"log cleared while running: no marker", "Sending sparse 'x' 2/4\n", "Đang chạy…", Progress{1, 4},
         "Sending sparse 'x' 2/4"},
        {"empty log", "", "Đang chạy…", std::nullopt, ""},
        {"unknown or differently cased word", echo("Install") + "x\n", "Đang chạy…", std::nullopt, "x"},
    };
    for (const auto& c : cases) {
        auto t = running_task(c.log);
        EXPECT_EQ(t.title, c.title) << c.what;
        EXPECT_EQ(t.progress, c.progress) << c.what;
        EXPECT_EQ(t.last_line, c.last_line) << c.what;
    }
}

TEST(StatusColumn, ConnectedDeviceNameChipsFactsAndWarning) {
    const std::vector<Device> profiles = {
        device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .soc = "SM8550", .products = {"sheng"}}),
        device_record("pipa", {.name = "Xiaomi Pad 6", .soc = "SM8250", .products = {"pipa"}})};
    const std::vector<Community> community = {{"alioth", "Redmi K40 (alioth)", "SM8250", 6}};
    using Facts = std::vector<std::pair<std::string, std::string>>;

    EXPECT_FALSE(connected_device(profiles, community, watch::NoDevice{}).has_value());

    auto unknown = connected_device(profiles, community, watch::Fastboot{"F1", "zzz"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->name, "zzz");
    EXPECT_EQ(unknown->support.text, "Chưa hỗ trợ");
    EXPECT_EQ(unknown->support.color, palette::kError);
    EXPECT_EQ(unknown->bootloader.text, "Bootloader: kiểm tra khi cài");
    EXPECT_EQ(unknown->bootloader.color, palette::kSecondary);
    EXPECT_EQ(unknown->facts, (Facts{{"Mã máy", "zzz"}, {"Chế độ", "Fastboot"}}));
    EXPECT_FALSE(unknown->unlock_warning);

    auto locked = connected_device(profiles, community, adb("pipa", BootloaderLock::Locked));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->name, "Xiaomi Pad 6");
    EXPECT_EQ(locked->profile, 1u);
    EXPECT_EQ(locked->support.text, "Được hỗ trợ");
    EXPECT_EQ(locked->bootloader.text, "Bootloader đang khoá");
    EXPECT_EQ(locked->facts,
              (Facts{{"Mã máy", "pipa"}, {"Android", "14"}, {"Chế độ", "Android (ADB)"}, {"SoC", "SM8250"}}));
    EXPECT_TRUE(locked->unlock_warning);

    auto listed = connected_device(profiles, community, adb("alioth", BootloaderLock::Locked));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "Redmi K40 (alioth)");
    EXPECT_EQ(listed->support.text, "Đang phát triển");
    EXPECT_EQ(listed->support.color, palette::kWarning);
    EXPECT_FALSE(listed->unlock_warning);  // only a supported device is told to unlock

    auto unlisted = connected_device(profiles, community, adb("zzz", BootloaderLock::Unlocked));
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->name, "Xiaomi 23043RP34C");  // brand and model from adb
    EXPECT_EQ(unlisted->bootloader.text, "Bootloader đã mở khoá");
}

TEST(StatusColumn, TitlesByCommandWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"pull", "Đang tải bản dựng"}, {"boot", "Đang khởi động"},     {"doctor", "Đang kiểm tra công cụ"},
        {"install", "Đang cài đặt"},   {"flash-root", "Đang chạy"}, {"", "Đang chạy"},
    };
    for (const auto& [word, title] : cases) EXPECT_EQ(task_title(word), title) << word;
}

// ---- the frame's decisions ----

namespace {

int refreshes = 0;
std::vector<LocalBuild> next_scan;
void fake_refresh(AppState& app) {
    ++refreshes;
    app.local_builds = next_scan;
    app.selected_local_build = next_scan.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

}  // namespace

TEST(MainFrame, AllowedOnlyForAMatchedDeviceThatIsNotLocked) {
    const std::pair<std::optional<DeviceMatch>, bool> cases[] = {
        {std::nullopt, false},
        {DeviceMatch{false, 0, "zzz", BootloaderLock::Unlocked}, false},
        {DeviceMatch{true, 0, "sheng", BootloaderLock::Locked}, false},
        {DeviceMatch{true, 0, "sheng", BootloaderLock::Unlocked}, true},
        {DeviceMatch{true, 1, "pipa", BootloaderLock::Undetermined}, true},
    };
    for (const auto& [match, allowed] : cases) EXPECT_EQ(actions_allowed(match), allowed);
}

TEST(MainFrame, TheSelectedProfileFollowsTheConnectedDevice) {
    AppState app;
    app.profiles = {device_record("sheng", {.products = {"sheng"}}),
                    device_record("pipa", {.products = {"pipa", "pipa2"}})};
    refreshes = 0;

    follow_connected_device(app, watch::NoDevice{}, fake_refresh);
    EXPECT_EQ(app.selected_profile, 0u);
    follow_connected_device(app, watch::Fastboot{"F1", "sheng"}, fake_refresh);  // already selected
    EXPECT_EQ(refreshes, 0);

    app.index->value = index_fetch::Loading{};
    auto match = follow_connected_device(app, watch::Fastboot{"F1", "pipa2"}, fake_refresh);
    ASSERT_TRUE(match && match->found);
    EXPECT_EQ(app.selected_profile, 1u);
    EXPECT_TRUE(std::holds_alternative<index_fetch::Idle>(app.index->value));
    EXPECT_EQ(refreshes, 1);

    follow_connected_device(app, watch::NoDevice{}, fake_refresh);  // unplugged: stays
    follow_connected_device(app, watch::Fastboot{"F1", "zzz"}, fake_refresh);  // unknown: stays
    EXPECT_EQ(app.selected_profile, 1u);
    EXPECT_EQ(refreshes, 1);
}

TEST(MainFrame, RescanDuringEveryThirdSecondWhileNoTaskRuns) {
    const std::tuple<double, bool, bool> cases[] = {
        {0.0, false, true}, {0.99, false, true}, {1.0, false, false}, {2.5, false, false},
        {3.2, false, true}, {6.0, true, false},  {-1.0, false, true},
    };
    for (const auto& [time, running, due] : cases) EXPECT_EQ(rescan_due(time, running), due) << time << running;
}

TEST(MainFrame, RescanKeepsTheChosenBuildWhileTheFoldersStayTheSame) {
    const std::vector<LocalBuild> two = {{"A", "/e/images/a"}, {"B", "/e/images/b"}};
    struct Case {
        const char* what;
        std::optional<std::size_t> chosen;
        std::vector<LocalBuild> found;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"same folders", 1, two, 1},
        {"same folders written differently", 1, {{"A", "/e/images/a"}, {"B", "/e//images/b"}}, 1},
        {"a new folder", 1, {{"C", "/e/images/c"}, two[0], two[1]}, 0},
        {"reordered", 1, {two[1], two[0]}, 0},
        {"nothing chosen before", std::nullopt, two, 0},
        {"choice out of range", 7, two, 0},
        {"all gone", 1, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        AppState app;
        app.local_builds = two;
        app.selected_local_build = c.chosen;
        next_scan = c.found;
        rescan_local_builds(app, fake_refresh);
        EXPECT_EQ(app.selected_local_build, c.expected) << c.what;
    }
}

TEST(MainFrame, ColumnsSplitFortySixtyAroundASixteenPointGap) {
    auto [status, work] = install_page_columns(ImRect(ImVec2(16, 100), ImVec2(1264, 760)));
    EXPECT_FLOAT_EQ(status.Min.x, 16);
    EXPECT_FLOAT_EQ(status.Max.x, 16 + (1248 - 16) * 0.4f);
    EXPECT_FLOAT_EQ(work.Min.x, status.Max.x + 16);
    EXPECT_FLOAT_EQ(work.Max.x, 1264);
    EXPECT_FLOAT_EQ(status.Min.y, 100);
    EXPECT_FLOAT_EQ(work.Max.y, 760);
}

// ---- the frame drawn without a screen ----

namespace {

class Frame : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app_ = create_app(AppSetup{
            {device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .soc = "SM8550", .products = {"sheng"}})},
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
    EXPECT_EQ(app_->page, 1);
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
    EXPECT_EQ(app_->page, 0);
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
    EXPECT_GT(app_->status_content_height, 22.0f * 4);
    EXPECT_LT(app_->status_content_height, 220.0f);
    auto due = ui_->time_until_frame(UiContext::Clock::now());
    ASSERT_TRUE(due.has_value());
    EXPECT_LE(*due, std::chrono::milliseconds(16));
}

TEST_F(Frame, WindowStartLoadsTheCommunityListWithoutTheProfiledDevices) {
    auto app = create_app(
        AppSetup{{device_record("mine", {.products = {"alioth"}})}, "/nonexistent-engine", ui_, std::nullopt});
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
    app_->info_card = GalleryCard{};
    draw();
    draw();
    EXPECT_TRUE(app_->info_card.has_value());
    io.KeysDown[256] = true;
    draw();
    io.KeysDown[256] = false;
    EXPECT_FALSE(app_->info_card.has_value());

    app_->info_card = GalleryCard{};
    io.MousePos = ImVec2(20, 400);  // far from the centred window
    draw();
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    EXPECT_FALSE(app_->info_card.has_value());
}

TEST_F(Frame, TheWipeWindowShowsOnlyForAParkedInstallOfThreeArguments) {
    app_->pending_install = PendingInstall{{"install", "--from"}, ""};
    draw();
    EXPECT_TRUE(app_->pending_install.has_value());  // too short: no window, stays parked
    EXPECT_EQ(window_named("Xác nhận xoá dữ liệu"), nullptr);
    app_->pending_install = PendingInstall{{"install", "--from", "/e/images/a"}, ""};
    draw();
    EXPECT_NE(window_named("Xác nhận xoá dữ liệu"), nullptr);
}
