// Pure logic of the window: tints, widget geometry, log lines and end lines, repaint timing,
// the device watcher's decisions and device matching.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "gui/device_watch.hpp"
#include "gui/palette.hpp"
#include "gui/task.hpp"
#include "gui/ui_context.hpp"
#include "gui/widgets.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;

// Chips use alpha 36 and cards alpha 18, in premultiplied form. A full 0xff channel becomes the
// alpha itself, 36 or 18, and the other channels scale down in proportion.
TEST(Palette, ChipAndCardTintsFollowTheFixedPointRule) {
    struct Case {
        std::uint32_t colour;
        Rgba chip;
        Rgba card;
    };
    const Case cases[] = {
        {0x34c759, {7, 28, 12, 36}, {4, 14, 6, 18}},
        {0xff9500, {36, 21, 0, 36}, {18, 10, 0, 18}},
        {0xff3b30, {36, 8, 7, 36}, {18, 4, 3, 18}},
        {0x8e8e93, {20, 20, 21, 36}, {10, 10, 10, 18}},
        {0x7c4dff, {17, 11, 36, 36}, {9, 5, 18, 18}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip_fill(rgb(c.colour)), c.chip) << std::hex << c.colour;
        EXPECT_EQ(tinted_card_fill(rgb(c.colour)), c.card) << std::hex << c.colour;
    }
}

TEST(Palette, PremultipliedColoursReachTheRendererAsStraightAlpha) {
    // An opaque colour passes through unchanged.
    EXPECT_EQ(to_imu32(rgb(0x7c4dff)), IM_COL32(0x7c, 0x4d, 0xff, 255));
    // The accent tint (15, 9, 31, 31) is the accent at alpha 31.
    ImU32 tint = to_imu32(palette::kAccentTint);
    // Premultiplied channels are divided by alpha on the way out. 15 × 255 / 31 is about 123,
    // within 2 of 0x7c, and 31 × 255 / 31 gives 0xff.
    EXPECT_EQ((tint >> IM_COL32_A_SHIFT) & 0xff, 31u);
    EXPECT_NEAR(static_cast<int>((tint >> IM_COL32_R_SHIFT) & 0xff), 0x7c, 2);
    EXPECT_NEAR(static_cast<int>((tint >> IM_COL32_B_SHIFT) & 0xff), 0xff, 2);
    // A fully transparent colour comes out as all zero.
    EXPECT_EQ(to_imu32(Rgba{0, 0, 0, 0}), 0u);
}

TEST(Widgets, PlaceholderIsAPhoneShapeCentredInItsArea) {
    // The outer box of 140.8 × 195.04 leaves a margin of 9.6 on each side and 8.48 above and
    // below. The inner box is 6 smaller in each dimension.
    auto r = placeholder_rects(ImVec2(0, 0), 160, 212);
    EXPECT_NEAR(r.outer_max.x - r.outer_min.x, 140.8f, 1e-3);
    EXPECT_NEAR(r.outer_max.y - r.outer_min.y, 195.04f, 1e-3);
    EXPECT_NEAR(r.outer_min.x, (160 - 140.8f) / 2, 1e-3);
    EXPECT_NEAR(r.outer_min.y, (212 - 195.04f) / 2, 1e-3);
    EXPECT_NEAR(r.inner_max.x - r.inner_min.x, 134.8f, 1e-3);
    EXPECT_NEAR(r.inner_max.y - r.inner_min.y, 189.04f, 1e-3);
}

TEST(Widgets, ToggleKnobSlidesBetweenItsEnds) {
    // Over a track from 100 to 144 the knob rests 13 in from either end, at 113 or 131, and moves
    // linearly between them, so 0.5 gives the midpoint 122.
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 0), 113);
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 1), 131);
    EXPECT_FLOAT_EQ(toggle_knob_x(100, 144, 0.5f), 122);
}

TEST(LogLines, SplitAtLineFeedsKeepingInnerCarriageReturns) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    // A carriage return that ends a piece is held until the next piece shows whether a line feed
    // follows. A character whose bytes are split across two pieces is joined before decoding.
    const Case cases[] = {
        {{"a\r\nb\n"}, {"a", "b"}},
        {{"10%\r20%\r30%\n"}, {"10%\r20%\r30%"}},
        {{"one\ntwo"}, {"one", "two"}},  // the last piece without a line feed is a line too
        {{"\n\n"}, {"", ""}},
        {{"par", "tial\r", "\nnext\n"}, {"partial", "next"}},
        {{"x\r\r\n"}, {"x\r"}},                                // only one carriage return goes
        {{"bad \xff byte\n"}, {"bad \xEF\xBF\xBD byte"}},       // invalid UTF-8 becomes U+FFFD
        {{"vi\xE1\xBB", "\x87t\n"}, {"vi\xE1\xBB\x87t"}},       // a character split across reads
    };
    for (const auto& c : cases) {
        // feed returns only complete lines and keeps the rest, and finish returns any pending
        // tail, so the output must be collected from both.
        LineSplitter s;
        std::vector<std::string> got;
        for (const auto& p : c.pieces)
            for (auto& l : s.feed(p)) got.push_back(l);
        if (auto last = s.finish()) got.push_back(*last);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(LogLines, EndAndEchoLines) {
    SKIP_ON_WINDOWS("the Unix exit-status wording");
    // A clean exit with code 0 gives the success line. Any other code is reported in the failure
    // line.
    EXPECT_EQ(end_line(ExitStatus{true, 0}), "✓ Xong");
    EXPECT_EQ(end_line(ExitStatus{true, 3}), "✗ Kết thúc lỗi (exit status: 3)");
    ExitStatus killed{false, 0, 9};
    // A signal exit names the signal as well as giving its number.
    EXPECT_EQ(end_line(killed), "✗ Kết thúc lỗi (signal: 9 (SIGKILL))");
    // Arguments are joined with single spaces after the program name, without quoting, so /a b
    // appears as it is.
    EXPECT_EQ(echo_line({"install", "--from", "/a b", "--device", "x", "--dir", "/e"}),
              "» brenvik install --from /a b --device x --dir /e");
}

TEST(UiContext, RepaintRequestsWakeTheLoopAndSetItsWait) {
    int wakes = 0;
    // The callback counts each wake of the loop.
    UiContext ui([&] { ++wakes; });
    auto now = UiContext::Clock::now();
    // With no request pending there is no deadline, and the loop sleeps until input.
    EXPECT_FALSE(ui.time_until_frame(now).has_value());  // idle: sleep until input

    ui.request_repaint_after(std::chrono::milliseconds(100));
    auto wait = ui.time_until_frame(UiContext::Clock::now());
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(*wait, std::chrono::milliseconds(50));
    // The wait is measured from a slightly later now, so it is at most 100 ms.
    EXPECT_LE(*wait, std::chrono::milliseconds(100));
    // An earlier request wins; a later one does not push the frame back.
    ui.request_repaint_after(std::chrono::milliseconds(16));
    ui.request_repaint_after(std::chrono::milliseconds(500));
    EXPECT_LE(*ui.time_until_frame(UiContext::Clock::now()), std::chrono::milliseconds(16));
    // Three requests gave only two wakes, matching the two that set a new, earlier deadline.
    EXPECT_EQ(wakes, 2);

    ui.request_repaint();
    // An immediate request makes the wait zero.
    EXPECT_EQ(*ui.time_until_frame(UiContext::Clock::now()), UiContext::Clock::duration::zero());
    EXPECT_EQ(wakes, 3);
    // Beginning a frame at a time past the deadline consumes it, which leaves the loop idle again.
    ui.begin_frame(UiContext::Clock::now() + std::chrono::milliseconds(20));
    EXPECT_FALSE(ui.time_until_frame(UiContext::Clock::now()).has_value());

    ui.detach_wake();
    // After detach_wake, requests no longer call the callback.
    ui.request_repaint();
    EXPECT_EQ(wakes, 3);
}

namespace {

// Fake tools answering from fields, counting every query.
struct FakeTools {
    // Each tool defaults to success with an empty list, and a property missing from props reads as
    // absent.
    std::expected<std::vector<WatchListEntry>, std::string> adb = std::vector<WatchListEntry>{};
    std::map<std::string, std::string> props;
    std::expected<std::vector<std::string>, std::string> fastboot = std::vector<std::string>{};
    std::optional<std::string> product;
    int adb_calls = 0, prop_calls = 0, fastboot_calls = 0, product_calls = 0;

    // The callbacks capture this, so the FakeTools must outlive the WatchTools it returns.
    WatchTools tools() {
        return WatchTools{
            [this] {
                ++adb_calls;
                return adb;
            },
            [this](const std::string&, const std::string& name) -> std::optional<std::string> {
                ++prop_calls;
                auto it = props.find(name);
                if (it == props.end()) return std::nullopt;
                return it->second;
            },
            [this] {
                ++fastboot_calls;
                return fastboot;
            },
            [this](const std::string&) {
                ++product_calls;
                return product;
            },
        };
    }
};

}  // namespace

TEST(DeviceWatcher, LockRule) {
    struct Case {
        std::string flash, verified;
        BootloaderLock lock;
    };
    // Flash lock 0 means unlocked, and an orange verified state also counts as unlocked. Flash
    // lock 1 or a green state means locked. Other combinations, including both values empty, leave
    // the lock undetermined.
    const Case cases[] = {
        {"0", "green", BootloaderLock::Unlocked},   {"1", "orange", BootloaderLock::Unlocked},
        {"", "", BootloaderLock::Undetermined},     {"1", "", BootloaderLock::Locked},
        {"", "green", BootloaderLock::Locked},      {"", "yellow", BootloaderLock::Undetermined},
        {" 0", "", BootloaderLock::Undetermined},   // compared exactly
    };
    for (const auto& c : cases) EXPECT_EQ(bootloader_lock(c.flash, c.verified), c.lock) << c.flash << "/" << c.verified;
}

TEST(DeviceWatcher, OnlyTheFirstAdbDeviceCountsAndItsFactsAreReadOnce) {
    FakeTools fake;
    fake.adb = std::vector<WatchListEntry>{{"S1", "device"}, {"S2", "device"}};
    fake.props = {{"ro.product.brand", "Xiaomi"},
                  {"ro.product.model", "Pad 6"},
                  {"ro.product.device", "pipa"},
                  {"ro.build.version.release", "13"},
                  {"ro.boot.flash.locked", "0"}};
    WatchCaches caches;
    auto tools = fake.tools();
    // Only S1 is probed, and its name joins brand and model with a space.
    DeviceWatch first = probe_device(tools, caches);
    EXPECT_EQ(first, DeviceWatch(AdbDeviceFacts{"S1", "pipa", "Xiaomi Pad 6", "13", BootloaderLock::Unlocked}));
    // Reading one device's facts takes six property reads. No fastboot query is made once adb has
    // found a device.
    EXPECT_EQ(fake.prop_calls, 6);
    EXPECT_EQ(fake.fastboot_calls, 0);
    EXPECT_EQ(probe_device(tools, caches), first);
    // A second probe of the same serial reads nothing again.
    EXPECT_EQ(fake.prop_calls, 6);  // cached for the serial
}

TEST(DeviceWatcher, UnauthorizedThenAllowedReadsTheFactsAtThatMoment) {
    FakeTools fake;
    fake.adb = std::vector<WatchListEntry>{{"S1", "unauthorized"}};
    WatchCaches caches;
    auto tools = fake.tools();
    // An unauthorized device is reported without reading any property.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Unauthorized{"S1"}));
    EXPECT_EQ(fake.prop_calls, 0);
    fake.adb = std::vector<WatchListEntry>{{"S1", "offline"}};
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::NotReady{"S1 đang ở trạng thái offline"}));
    fake.adb = std::vector<WatchListEntry>{{"S1", "device"}};
    fake.props = {{"ro.product.brand", "Xiaomi"}};  // model absent: no trailing space
    // Once the device is ready its facts are read at that point, six reads as for any new serial.
    auto snap = probe_device(tools, caches);
    ASSERT_TRUE(std::holds_alternative<AdbDeviceFacts>(snap));
    EXPECT_EQ(std::get<AdbDeviceFacts>(snap).name, "Xiaomi");
    // With neither lock property present, the lock stays undetermined.
    EXPECT_EQ(std::get<AdbDeviceFacts>(snap).lock, BootloaderLock::Undetermined);
    EXPECT_EQ(fake.prop_calls, 6);
    fake.props = {};
    fake.adb = std::vector<WatchListEntry>{{"S9", "device"}};
    // A different serial gets a fresh read rather than S1's cached facts, so the cache is keyed by
    // serial.
    EXPECT_EQ(std::get<AdbDeviceFacts>(probe_device(tools, caches)).name, "");
}

TEST(DeviceWatcher, FallsBackToFastbootAndReportsTheRightToolError) {
    struct Case {
        std::expected<std::vector<WatchListEntry>, std::string> adb;
        std::expected<std::vector<std::string>, std::string> fastboot;
        DeviceWatch expected;
    };
    using Entries = std::vector<WatchListEntry>;
    using Serials = std::vector<std::string>;
    // Fastboot is asked when adb fails or lists nothing. When both fail, the fastboot error is
    // shown; when adb fails and fastboot simply finds nothing, the adb error is shown.
    const Case cases[] = {
        {std::unexpected("adb missing"), Serials{"F1"}, watch::Fastboot{"F1", "pipa"}},
        {std::unexpected("adb missing"), std::unexpected("fastboot missing"), watch::ToolError{"fastboot missing"}},
        {std::unexpected("adb missing"), Serials{}, watch::ToolError{"adb missing"}},
        {Entries{}, std::unexpected("fastboot missing"), watch::ToolError{"fastboot missing"}},
        {Entries{}, Serials{}, watch::NoDevice{}},
    };
    for (const auto& c : cases) {
        FakeTools fake;
        fake.adb = c.adb;
        fake.fastboot = c.fastboot;
        fake.product = "pipa";
        WatchCaches caches;
        EXPECT_EQ(probe_device(fake.tools(), caches), c.expected);
    }
}

TEST(DeviceWatcher, FailedProductQueryKeepsTheEmptyProductUntilDisconnect) {
    FakeTools fake;
    fake.fastboot = std::vector<std::string>{"F1"};
    fake.product = std::nullopt;
    WatchCaches caches;
    auto tools = fake.tools();
    // A failed product query yields an empty product, which is kept for F1.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", ""}));
    fake.product = "pipa";
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", ""}));
    // The product was queried only once, despite the second probe.
    EXPECT_EQ(fake.product_calls, 1);
    fake.fastboot = std::vector<std::string>{};
    // Once the device is gone the cached product is dropped, so when the device returns the
    // product is queried again.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::NoDevice{}));
    fake.fastboot = std::vector<std::string>{"F1"};
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", "pipa"}));
    EXPECT_EQ(fake.product_calls, 2);
}

TEST(DeviceWatcher, NoProbeWhileATaskRunsAndRepaintOnlyOnChange) {
    SKIP_ON_WINDOWS("the task in the slot is the Unix program sleep");
    FakeTools fake;
    int wakes = 0;
    UiContext ui([&] { ++wakes; });
    TaskSlot slot;
    SharedDeviceWatch shared;
    WatchCaches caches;
    auto tools = fake.tools();

    // The cycle returns true when it probed. It publishes and wakes the UI only when the snapshot
    // changes.
    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 0);  // still NoDevice: nothing published
    fake.fastboot = std::vector<std::string>{"F1"};
    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(wakes, 1);

    // A child in the slot: no tool is run and the snapshot stays.
    auto child = Child::spawn(ProcessSpec{"sleep", {"5"}}, {});
    // A sleeping child stands in for a running task.
    ASSERT_TRUE(child.has_value());
    slot.child = std::move(*child);
    fake.fastboot = std::vector<std::string>{};
    int calls_before = fake.adb_calls + fake.fastboot_calls;
    // With a task in the slot the cycle returns false, runs no tool and keeps the old snapshot.
    EXPECT_FALSE(device_watch_cycle(slot, shared, ui, tools, caches));
    EXPECT_EQ(fake.adb_calls + fake.fastboot_calls, calls_before);
    EXPECT_EQ(shared.value, DeviceWatch(watch::Fastboot{"F1", ""}));
    (void)slot.child->kill_tree();
    // The child is killed and then waited for, so the sleep does not outlive the test.
    slot.child->wait();
}

TEST(DeviceMatch, FirstProfileHoldingTheCodeWins) {
    std::vector<Device> profiles(3);
    profiles[0].fastboot_products = {"alpha"};
    profiles[1].fastboot_products = {"beta", "pipa"};
    profiles[2].fastboot_products = {"pipa"};

    AdbDeviceFacts facts{"S", "pipa", "X", "13", BootloaderLock::Locked};
    // The first profile whose fastboot_products holds the code wins, index 1 over index 2. ADB
    // facts pass their lock along, while fastboot gives an undetermined lock.
    EXPECT_EQ(match_connected_device(profiles, facts), (DeviceMatch{true, 1, "pipa", BootloaderLock::Locked}));
    EXPECT_EQ(match_connected_device(profiles, watch::Fastboot{"F", "pipa"}),
              (DeviceMatch{true, 1, "pipa", BootloaderLock::Undetermined}));
    auto none = match_connected_device(profiles, watch::Fastboot{"F", "Pipa"});  // exact comparison
    ASSERT_TRUE(none.has_value());
    // An unknown code is still reported, with found set to false.
    EXPECT_FALSE(none->found);
    EXPECT_EQ(none->device_code, "Pipa");
    // States that carry no device code give no match at all.
    for (DeviceWatch w : {DeviceWatch(watch::NoDevice{}), DeviceWatch(watch::ToolError{"x"}),
                          DeviceWatch(watch::Unauthorized{"S"}), DeviceWatch(watch::NotReady{"S"})})
        EXPECT_FALSE(match_connected_device(profiles, w).has_value());
}
