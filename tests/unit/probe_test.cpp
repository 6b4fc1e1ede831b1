// The device probe's decisions over fake adb and fastboot answers: the lock rule, which device
// counts, what is read once per device, and which tool's error is shown.
#include <gtest/gtest.h>

#include "device/probe.hpp"
#include "support/fake_watch_tools.hpp"

using namespace brenvik;
using brenvik::test::FakeWatchTools;

TEST(DeviceProbe, LockRule) {
    struct Case {
        std::string flash, verified;
        BootloaderLock lock;
    };
    // An unlocking answer from either value wins: flash "0", or verified state "orange" even
    // beside flash "1". Otherwise flash "1" or state "green" means locked, and anything else, such
    // as "yellow" or two empty values, leaves the lock undetermined.
    const Case cases[] = {
        {"0", "green", BootloaderLock::Unlocked},   {"1", "orange", BootloaderLock::Unlocked},
        {"", "", BootloaderLock::Undetermined},     {"1", "", BootloaderLock::Locked},
        {"", "green", BootloaderLock::Locked},      {"", "yellow", BootloaderLock::Undetermined},
        {" 0", "", BootloaderLock::Undetermined},   // compared exactly
    };
    for (const auto& c : cases) EXPECT_EQ(bootloader_lock(c.flash, c.verified), c.lock) << c.flash << "/" << c.verified;
}

TEST(DeviceProbe, OnlyTheFirstAdbDeviceCountsAndItsFactsAreReadOnce) {
    FakeWatchTools fake;
    fake.adb = std::vector<DeviceListEntry>{{"S1", "device"}, {"S2", "device"}};
    fake.props = {{"ro.product.brand", "Xiaomi"},
                  {"ro.product.model", "Pad 6"},
                  {"ro.product.device", "pipa"},
                  {"ro.build.version.release", "13"},
                  {"ro.boot.flash.locked", "0"}};
    WatchCaches caches;
    auto tools = fake.tools();
    // S2 is ignored. The name joins brand and model with one space, the codename comes from
    // ro.product.device, and flash "0" gives Unlocked.
    DeviceWatch first = probe_device(tools, caches);
    EXPECT_EQ(first, DeviceWatch(AdbDeviceFacts{"S1", "pipa", "Xiaomi Pad 6", "13", BootloaderLock::Unlocked}));
    // The fake counts six property reads for S1, and fastboot is never asked while adb lists a
    // ready device.
    EXPECT_EQ(fake.prop_calls, 6);
    EXPECT_EQ(fake.fastboot_calls, 0);
    // A second probe with the same caches gives the same facts and makes no further reads.
    EXPECT_EQ(probe_device(tools, caches), first);
    EXPECT_EQ(fake.prop_calls, 6);  // cached for the serial
}

TEST(DeviceProbe, UnauthorizedThenAllowedReadsTheFactsAtThatMoment) {
    FakeWatchTools fake;
    fake.adb = std::vector<DeviceListEntry>{{"S1", "unauthorized"}};
    WatchCaches caches;
    auto tools = fake.tools();
    // An unauthorized device yields no property reads at all.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Unauthorized{"S1"}));
    EXPECT_EQ(fake.prop_calls, 0);
    fake.adb = std::vector<DeviceListEntry>{{"S1", "offline"}};
    // An offline device becomes NotReady, with a message that carries its serial and the state adb
    // reported.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::NotReady{"S1 đang ở trạng thái offline"}));
    fake.adb = std::vector<DeviceListEntry>{{"S1", "device"}};
    fake.props = {{"ro.product.brand", "Xiaomi"}};  // model absent: no trailing space
    auto snap = probe_device(tools, caches);
    ASSERT_TRUE(std::holds_alternative<AdbDeviceFacts>(snap));
    EXPECT_EQ(std::get<AdbDeviceFacts>(snap).name, "Xiaomi");
    // With neither lock property answered, the lock stays undetermined.
    EXPECT_EQ(std::get<AdbDeviceFacts>(snap).lock, BootloaderLock::Undetermined);
    // All six reads happen on this probe, once adb reports the device ready, and none happen while
    // it was unauthorized or offline.
    EXPECT_EQ(fake.prop_calls, 6);
    fake.props = {};
    fake.adb = std::vector<DeviceListEntry>{{"S9", "device"}};
    // A new serial is read afresh rather than given S1's cached facts, so empty properties give an
    // empty name.
    EXPECT_EQ(std::get<AdbDeviceFacts>(probe_device(tools, caches)).name, "");
}

TEST(DeviceProbe, FallsBackToFastbootAndReportsTheRightToolError) {
    struct Case {
        std::expected<std::vector<DeviceListEntry>, std::string> adb;
        std::expected<std::vector<std::string>, std::string> fastboot;
        DeviceWatch expected;
    };
    using Entries = std::vector<DeviceListEntry>;
    using Serials = std::vector<std::string>;
    // Fastboot is asked when adb fails or lists nothing. A fastboot failure is the error shown
    // even after adb failed; adb's error shows only when fastboot answers with no serials; two
    // empty answers mean no device.
    const Case cases[] = {
        {std::unexpected("adb missing"), Serials{"F1"}, watch::Fastboot{"F1", "pipa"}},
        {std::unexpected("adb missing"), std::unexpected("fastboot missing"), watch::ToolError{"fastboot missing"}},
        {std::unexpected("adb missing"), Serials{}, watch::ToolError{"adb missing"}},
        {Entries{}, std::unexpected("fastboot missing"), watch::ToolError{"fastboot missing"}},
        {Entries{}, Serials{}, watch::NoDevice{}},
    };
    for (const auto& c : cases) {
        FakeWatchTools fake;
        fake.adb = c.adb;
        fake.fastboot = c.fastboot;
        fake.product = "pipa";
        WatchCaches caches;
        EXPECT_EQ(probe_device(fake.tools(), caches), c.expected);
    }
}

TEST(DeviceProbe, FailedProductQueryKeepsTheEmptyProductUntilDisconnect) {
    FakeWatchTools fake;
    fake.fastboot = std::vector<std::string>{"F1"};
    fake.product = std::nullopt;
    WatchCaches caches;
    auto tools = fake.tools();
    // A failed product query yields an empty product, not an error.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", ""}));
    fake.product = "pipa";
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", ""}));
    // The empty product is cached for F1, so the fake's new answer is never asked for.
    EXPECT_EQ(fake.product_calls, 1);
    fake.fastboot = std::vector<std::string>{};
    // A probe that finds no device drops the cached product.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::NoDevice{}));
    fake.fastboot = std::vector<std::string>{"F1"};
    // Once F1 reappears, the product is queried again and this time succeeds.
    EXPECT_EQ(probe_device(tools, caches), DeviceWatch(watch::Fastboot{"F1", "pipa"}));
    EXPECT_EQ(fake.product_calls, 2);
}
