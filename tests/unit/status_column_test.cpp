// The install page's status column: what it derives from the device snapshot, the log and the
// profiles.
#include <gtest/gtest.h>

#include <string>

#include "gui/install/status_column.hpp"
#include "gui/workers/task.hpp"
#include "support/device_record.hpp"
#include "support/fake_android.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using brenvik::test::device_record;

namespace {

// Fills in a fixed serial "S1" and Android version "14"; the default name is the brand-and-model
// text that the connection detail shows before " · Android 14".
AdbDeviceFacts adb(std::string codename, BootloaderLock lock, std::string name = "Xiaomi 23043RP34C") {
    return AdbDeviceFacts{"S1", std::move(codename), std::move(name), "14", lock};
}

// The echo line the task runner writes when a task starts; running_task finds the latest one to
// name the task, and without it the title falls back to the generic one.
std::string echo(std::string_view args) { return "» brenvik " + std::string(args) + "\n"; }

}  // namespace

// Each DeviceWatch alternative maps to a title, detail, colour and step, from step 0 for no device
// or missing tools up to step 4 for a device in adb or fastboot.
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
    // ToolError and NotReady pass their own text through unchanged as the detail.
    for (const auto& c : cases) {
        auto s = connection_status(c.snapshot);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.color, c.color) << c.title;
        EXPECT_EQ(s.step, c.step) << c.title;
    }
}

// Percent rule: only the digits directly before the first '%' count, with leading zeros accepted
// and the value clamped to 100 even past 64 bits. Chunk rule: the "Sending sparse" prefix is
// case-sensitive and "n/m" gives n-1 pieces done out of m, so 3/12 gives 2/12, 1/1 gives 0/1, 0/4
// stays 0/4, and m = 0 gives nothing.
TEST(StatusColumn, ProgressOfOneLine) {
    struct Case {
        std::string line;
        std::optional<Progress> expected;
    };
    const Case cases[] = {
        {"Đang tải payload.img 12% (1.2 GB)", Progress{12, 100}},
        {"50% then 70%", Progress{50, 100}},               // the first sign counts
        {"x 250%", Progress{100, 100}},                    // clamped
        {"x 99999999999999999999999%", Progress{100, 100}},  // past 64 bits: clamped too
        {"x 0000000000000000000000042%", Progress{42, 100}},
        {"x 0%", Progress{0, 100}},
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
    // percent() divides in integers: 2 * 100 / 12 = 16, the 16.67 rounded down.
    EXPECT_EQ((Progress{2, 12}.percent()), 16);
    // Integer arithmetic gives exactly 29 here, where a floating-point product could land just
    // below 29.
    EXPECT_EQ((Progress{29, 100}.percent()), 29);  // exact, where 0.29 * 100 in floating point is not
}

// running_task reads only what follows the last echo line: the title comes from its command word,
// progress from the recent non-blank lines, and last_line is the final non-blank line, trimmed.
TEST(StatusColumn, RunningTaskFromTheLog) {
    struct Case {
        const char* what;
        std::string log;
        std::string title;
        std::optional<Progress> progress;
        std::string last_line;
    };
    // The earlier task's 90% and its finish line come before the last echo, so they must not count
    // toward the task that runs now.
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
    // In the first case a percentage sits earlier, but the chunk line that comes last wins; "\r\n"
    // endings still split lines.
    for (const auto& c : cases) {
        auto t = running_task(c.log);
        EXPECT_EQ(t.title, c.title) << c.what;
        EXPECT_EQ(t.progress, c.progress) << c.what;
        EXPECT_EQ(t.last_line, c.last_line) << c.what;
    }
}

// The two percentage cases bound the search: counting non-blank lines back from the end, a
// percentage five lines back still counts, while one six lines back is ignored.
TEST(StatusColumn, ConnectedDeviceNameChipsFactsAndWarning) {
    const std::vector<Device> profiles = {device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .soc = "SM8550", .products = {"sheng"}}),
                                          device_record("pipa", {.name = "Xiaomi Pad 6", .soc = "SM8250", .products = {"pipa"}})};
    const std::vector<Community> community = {{"alioth", "Redmi K40 (alioth)", "SM8250", 6}};
    using Facts = std::vector<std::pair<std::string, std::string>>;

    // With no device there is nothing to show.
    EXPECT_FALSE(connected_device(profiles, community, watch::NoDevice{}).has_value());

    // An unknown codename in fastboot: the name falls back to the codename, and with no lock state
    // in a fastboot snapshot the bootloader chip is a neutral kSecondary one.
    auto unknown = connected_device(profiles, community, watch::Fastboot{"F1", "zzz"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->name, "zzz");
    EXPECT_EQ(unknown->support.text, "Chưa hỗ trợ");
    EXPECT_EQ(unknown->support.color, palette::kError);
    EXPECT_EQ(unknown->bootloader.text, "Bootloader: kiểm tra khi cài");
    EXPECT_EQ(unknown->bootloader.color, palette::kSecondary);
    EXPECT_EQ(unknown->facts, (Facts{{"Mã máy", "zzz"}, {"Chế độ", "Fastboot"}}));
    EXPECT_FALSE(unknown->unlock_warning);

    // "pipa" matches the second profile through its products, hence index 1; the SoC fact comes
    // from that profile.
    auto locked = connected_device(profiles, community, adb("pipa", BootloaderLock::Locked));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->name, "Xiaomi Pad 6");
    EXPECT_EQ(locked->profile, 1u);
    EXPECT_EQ(locked->support.text, "Được hỗ trợ");
    EXPECT_EQ(locked->bootloader.text, "Bootloader đang khoá");
    EXPECT_EQ(locked->facts,
              (Facts{{"Mã máy", "pipa"}, {"Android", "14"}, {"Chế độ", "Android (ADB)"}, {"SoC", "SM8250"}}));
    // The warning is set only for a supported device whose bootloader is locked.
    EXPECT_TRUE(locked->unlock_warning);

    // A community-listed device takes its name from that list and a kWarning support chip.
    auto listed = connected_device(profiles, community, adb("alioth", BootloaderLock::Locked));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "Redmi K40 (alioth)");
    EXPECT_EQ(listed->support.text, "Đang phát triển");
    EXPECT_EQ(listed->support.color, palette::kWarning);
    EXPECT_FALSE(listed->unlock_warning);  // only a supported device is told to unlock

    // On neither list, the name comes from adb's brand and model.
    auto unlisted = connected_device(profiles, community, adb("zzz", BootloaderLock::Unlocked));
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->name, "Xiaomi 23043RP34C");  // brand and model from adb
    EXPECT_EQ(unlisted->bootloader.text, "Bootloader đã mở khoá");
}

// task_title matches the exact word only; unknown or empty words give the generic title, and these
// titles carry no ellipsis, which running_task adds.
TEST(StatusColumn, TitlesByCommandWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"pull", "Đang tải bản dựng"}, {"boot", "Đang khởi động"},     {"doctor", "Đang kiểm tra công cụ"},
        {"install", "Đang cài đặt"},   {"flash-root", "Đang chạy"}, {"", "Đang chạy"},
    };
    for (const auto& [word, title] : cases) EXPECT_EQ(task_title(word), title) << word;
}

namespace {

// True if ESC, BEL, CR or LF appears anywhere in the text.
bool has_escape_or_line_break(const std::string& text) {
    return text.find_first_of("\x1b\x07\r\n") != std::string::npos;
}

}  // namespace

// What a phone writes (serial, state, getprop and getvar answers) reaches the status card and the
// facts through the real tool layer, by the rule for outside text.
TEST(StatusColumn, PhoneTextIsShownByTheOutsideTextRule) {
    SKIP_ON_WINDOWS("the fake adb and fastboot are shell scripts");
    // Each ESC and BEL becomes U+FFFD while the printable bytes around them stay, as the expected
    // text shows.
    const std::string hostile = " \x1b[2J \x1b]0;owned\x07";
    const std::string shown = " \uFFFD[2J \uFFFD]0;owned\uFFFD";
    brenvik::test::TempDir dir;
    brenvik::test::FakeAndroid phone(dir.path() / "phone");
    phone.apply_env();
    const std::vector<Device> profiles = {device_record("sheng", {.name = "Xiaomi Pad 6S Pro", .products = {"sheng"}})};
    struct Case {
        nlohmann::json state;
        std::string detail;
        // An empty facts list means connected_device must return nothing for that state.
        std::vector<std::pair<std::string, std::string>> facts;  // empty: no connected device
    } cases[] = {
        {{{"adb",
           {{"devices", {{{"serial", "A1"}, {"state", "device"}}}},
            {"props",
             {{"ro.product.brand", "Xiaomi" + hostile},
              {"ro.product.model", "M\r\nforged"},
              {"ro.product.device", "pipa" + hostile},
              {"ro.build.version.release", "14" + hostile}}}}}},
         "Xiaomi" + shown + " M\uFFFD\uFFFDforged · Android 14" + shown,
         {{"Mã máy", "pipa" + shown}, {"Android", "14" + shown}, {"Chế độ", "Android (ADB)"}}},
        {{{"adb", {{"devices", {{{"serial", "A\x1b[2J"}, {"state", "off\x1b]0;x\x07line"}}}}}}},
         "A\uFFFD[2J đang ở trạng thái off\uFFFD]0;x\uFFFDline",
         {}},
        {brenvik::test::fastboot_device_state("F\x1b[2J", "sheng" + hostile), "Mã máy: sheng" + shown,
         {{"Mã máy", "sheng" + shown}, {"Chế độ", "Fastboot"}}},
    };
    for (const auto& c : cases) {
        phone.set_state(c.state);
        // A new WatchCaches for every case, so each probe starts with nothing cached.
        WatchCaches caches;
        // real_watch_tools runs the fake adb and fastboot that apply_env put in place, so the text
        // passes through the real parsing.
        const DeviceWatch snapshot = probe_device(real_watch_tools(), caches);
        EXPECT_EQ(connection_status(snapshot).detail, c.detail) << c.state;
        auto device = connected_device(profiles, {}, snapshot);
        ASSERT_EQ(device.has_value(), !c.facts.empty()) << c.state;
        if (!device) continue;
        EXPECT_EQ(device->facts, c.facts) << c.state;
        EXPECT_FALSE(has_escape_or_line_break(device->name)) << device->name;
    }
}

// A server's build profile with a line feed stays on the task's one echo line: the status column
// still names the task that runs, not a forged second command.
TEST(StatusColumn, AnEchoLineCannotBeSplitByAnArgument) {
    // echo_line replaces LF, CR and ESC with U+FFFD, so the forged "» brenvik boot" stays inside
    // the pull line rather than starting a new echo.
    const std::string line = echo_line({"pull", "--os", "27", "--profile", "p\n» brenvik boot\r\x1b[2J"});
    EXPECT_EQ(line, "» brenvik pull --os 27 --profile p\uFFFD» brenvik boot\uFFFD\uFFFD[2J");
    // The log's last echo line is still the pull, so the title stays the download one.
    EXPECT_EQ(running_task(line + "\n  40%\n").title, "Đang tải bản dựng…");
}
