// The adb/fastboot layer and the detection steps, called in-process against the fake tools.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/detect.hpp"
#include "device/tools.hpp"
#include "support/device_record.hpp"
#include "support/fake_android.hpp"
#include "support/harness.hpp"

using namespace brenvik;
using namespace brenvik::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh brenvik, hoặc đặt biến "
    "XNU_FASTBOOT";

struct Phone {
    TempDir dir;
    FakeAndroid fake{dir.path()};
    Phone() { fake.apply_env(); }
};

struct RecordingSleeper {
    std::vector<std::chrono::milliseconds> sleeps;
    Sleeper fn() {
        return [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    }
};

Device sheng() { return device_record("sheng", {.name = "Xiaomi Pad 6S Pro 12.4", .products = {"sheng"}}); }

}  // namespace

TEST(ToolLayer, StartFailuresCarryTheOsTextAndHint) {
    Phone p;
    ::setenv("XNU_FASTBOOT", (p.dir.path() / "no-such-fastboot").c_str(), 1);
    ::setenv("XNU_ADB", (p.dir.path() / "no-such-adb").c_str(), 1);
    EXPECT_EQ(fastboot_path(), (p.dir.path() / "no-such-fastboot").string());
    EXPECT_EQ(list_fastboot_devices().error(),
              "Không chạy được fastboot (No such file or directory). " + kHint + ".");
    EXPECT_EQ(run_fastboot({"boot", "x"}).error(),
              "Không chạy được fastboot (No such file or directory). " + kHint + ".");
    EXPECT_EQ(list_adb_devices().error(), "Không chạy được adb (No such file or directory). " + kHint + ".");
    EXPECT_EQ(run_adb_checked({"devices"}).error(), "Không chạy được adb (No such file or directory)");
    EXPECT_EQ(adb_reboot_bootloader("A1").error(), "Không chạy được adb (No such file or directory)");
    EXPECT_FALSE(adb_getprop("A1", "ro.product.device"));
    // An adb that cannot start counts as no device when switching to fastboot...
    ::setenv("XNU_FASTBOOT", (support_dir() / "fake_fastboot").c_str(), 1);
    EXPECT_TRUE(ensure_fastboot_mode(RecordingSleeper{}.fn()));
    // ...and the detection then names what is missing.
    EXPECT_EQ(detect_fastboot_device().error(),
              "Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.");
}

TEST(ToolLayer, FailedRunsNameTheArgumentsAndStatus) {
    Phone p;
    p.fake.set_state({{"fastboot", {{"devices", json::array({{{"serial", "F1"}}})}, {"flash_fail", true}}},
                      {"adb", {{"devices", json::array({{{"serial", "A1"}, {"state", "device"}}})},
                               {"reboot_bootloader", {{"exit", 3}}},
                               {"props", {{"ro.product.device", "sheng"}}}}}});
    TempDir d;
    write_text(d / "root.img", "root");
    EXPECT_EQ(run_fastboot({"-S", "256M", "flash", "tolvex", (d / "root.img").string()}).error(),
              "fastboot -S 256M flash tolvex " + (d / "root.img").string() + " thất bại (exit status: 1)");
    EXPECT_EQ(adb_reboot_bootloader("A1").error(), "adb reboot bootloader thất bại (exit status: 3)");
    EXPECT_EQ(run_adb_checked({"-s", "ZZ", "shell", "true"}).error(),
              "adb -s ZZ shell true thất bại: error: device 'ZZ' not found");
    EXPECT_EQ(run_adb_checked({"-s", "A1", "shell", "echo", " hi "}), "hi");
    EXPECT_EQ(adb_getprop("A1", "ro.product.device"), "sheng");
    EXPECT_FALSE(adb_getprop("A1", "ro.unset"));
    auto listed = list_adb_devices();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<DeviceListEntry>{{"A1", "device"}}));
    EXPECT_EQ(p.fake.calls_of("adb").back(), "devices");
}

TEST(ToolLayer, GetvarAndListingThroughTheTool) {
    Phone p;
    json s = fastboot_device_state("F1", "sheng");
    s["fastboot"]["devices_text"] = "F1\tfastboot\nF2\tunauthorized\n???\n";
    s["fastboot"]["vars"]["partition-size:tolvex"] = "0x2000";
    p.fake.set_state(s);
    EXPECT_EQ(list_fastboot_devices(), std::vector<std::string>{"F1"});
    EXPECT_EQ(fastboot_getvar("product").value(), "sheng");
    EXPECT_EQ(fastboot_getvar("partition-size:tolvex").value(), "0x2000");
    auto nothing = fastboot_getvar("nothing");
    ASSERT_TRUE(nothing);  // absent is not an error
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(p.fake.calls_of("fastboot"), (std::vector<std::string>{"devices", "getvar product",
                                                                     "getvar partition-size:tolvex",
                                                                     "getvar nothing"}));
}

// With no device, fastboot says "< waiting for any device >" and waits without end: each call is
// ended once its wait is used up, after the sleeps of that wait, with the wait's error; a device
// that turns up in time lets the call go on.
TEST(ToolLayer, ACallWaitingForAMissingDeviceIsEndedAfterItsWait) {
    Phone p;
    p.fake.set_state({{"fastboot", {{"devices", json::array()}, {"vars", {{"product", "sheng"}}}}}});
    RecordingSleeper check, back;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fastboot_getvar("product", device_check_wait(check.fn())).error(),
              "Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.");
    EXPECT_EQ(check.sleeps, std::vector<std::chrono::milliseconds>(kListedDevicePolls, 1s));
    EXPECT_EQ(run_fastboot({"reboot", "bootloader"}, device_return_wait(back.fn())).error(),
              "Máy không quay lại fastboot sau 90 giây.");
    EXPECT_EQ(back.sleeps, std::vector<std::chrono::milliseconds>(90, 1s));
    // The test's sleeper does not sleep: the limit is counted in polls, not in time spent listening.
    // Sleeping through them would take 91 seconds, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 91s);

    // The device comes back during the fifth poll.
    RecordingSleeper returning;
    Sleeper plug_in_later = [&](std::chrono::milliseconds d) {
        returning.sleeps.push_back(d);
        if (returning.sleeps.size() == 5) p.fake.set_state(fastboot_device_state("F1", "sheng"));
        std::this_thread::sleep_for(100ms);  // the fake looks for its device every 50 ms
    };
    auto product = fastboot_getvar("product", DeviceWait{90, "gone", plug_in_later});
    ASSERT_TRUE(product) << product.error();
    EXPECT_EQ(*product, "sheng");
    EXPECT_EQ(returning.sleeps.size(), 5u);
}

TEST(Detection, OneDeviceAndItsProfile) {
    Phone p;
    p.fake.set_state(fastboot_device_state("F1", "sheng"));
    auto dev = detect_fastboot_device();
    ASSERT_TRUE(dev) << dev.error();
    EXPECT_EQ(dev->serial, "F1");
    EXPECT_EQ(dev->product, "sheng");

    CliContext ctx;
    Device other = sheng();
    other.id = "first";
    ctx.devices = {sheng(), other};
    ctx.devices[0].id = "earlier";
    auto chosen = resolve_device(ctx);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "earlier");  // two profiles share the product: the earlier one

    ctx.options["--device"] = "first";
    p.fake.clear_calls();
    EXPECT_EQ(resolve_device(ctx)->id, "first");
    EXPECT_TRUE(p.fake.calls().empty());  // --device contacts nothing
    ctx.options["--device"] = "Sheng";
    EXPECT_EQ(resolve_device(ctx).error(), "Chưa hỗ trợ máy 'Sheng'. Xem: brenvik devices");

    ctx.options.clear();
    json s = fastboot_device_state("F1", "other");
    p.fake.set_state(s);
    EXPECT_EQ(resolve_device(ctx).error(), "Máy có product 'other' chưa được hỗ trợ. Xem: brenvik devices");
    s["fastboot"]["devices"].push_back({{"serial", "F2"}});
    p.fake.set_state(s);
    EXPECT_EQ(resolve_device(ctx).error(), "Đang cắm 2 máy fastboot; chỉ cắm 1 máy.");
}

TEST(Detection, VerifyChecksProductAndUnlockedState) {
    Phone p;
    struct Case {
        std::optional<std::string> unlocked;
        std::string error;  // empty: passes
    } cases[] = {
        {"yes", ""},
        {"no", "Bootloader chưa mở khoá (unlocked: no). Hãy mở khoá trước."},
        {"Yes", "Bootloader chưa mở khoá (unlocked: Yes). Hãy mở khoá trước."},
        {"", "Bootloader chưa mở khoá (unlocked: ). Hãy mở khoá trước."},
        {std::nullopt, "Bootloader chưa mở khoá (unlocked: không rõ). Hãy mở khoá trước."},
    };
    for (const auto& c : cases) {
        json s = fastboot_device_state("F1", "sheng");
        if (c.unlocked) s["fastboot"]["vars"]["unlocked"] = *c.unlocked;
        else s["fastboot"]["vars"].erase("unlocked");
        p.fake.set_state(s);
        auto r = verify_device(sheng(), RecordingSleeper{}.fn());
        EXPECT_EQ(r ? "" : r.error(), c.error);
    }
    p.fake.set_state(fastboot_device_state("F9", "marble"));
    EXPECT_EQ(verify_device(sheng(), RecordingSleeper{}.fn()).error(),
              "Máy đang cắm (F9) có product 'marble', không phải Xiaomi Pad 6S Pro 12.4 (sheng).");
}

TEST(Detection, AdbDeviceIsSwitchedToFastbootAndAwaited) {
    Phone p;
    json s = fastboot_device_state("A1", "sheng");
    s["fastboot"]["devices"] = json::array();
    s["adb"] = {{"devices", json::array({{{"serial", "A1"}, {"state", "device"}}, {{"serial", "A2"}, {"state", "unauthorized"}}})},
                {"reboot_bootloader", {{"fastboot_after_polls", 2}}}};
    p.fake.set_state(s);
    RecordingSleeper sleeper;
    ASSERT_TRUE(ensure_fastboot_mode(sleeper.fn()));
    EXPECT_EQ(sleeper.sleeps, (std::vector<std::chrono::milliseconds>{3000ms, 1000ms, 1000ms}));
    EXPECT_EQ(p.fake.calls_of("adb"), (std::vector<std::string>{"devices", "-s A1 reboot bootloader"}));
    EXPECT_EQ(p.fake.calls_of("fastboot"), (std::vector<std::string>{"devices", "devices", "devices", "devices"}));

    // Only the first adb device is looked at.
    s["adb"]["devices"] = json::array({{{"serial", "A2"}, {"state", "unauthorized"}}, {{"serial", "A1"}, {"state", "device"}}});
    p.fake.set_state(s);
    p.fake.clear_calls();
    EXPECT_EQ(ensure_fastboot_mode(sleeper.fn()).error(),
              "Máy đang ở trạng thái adb 'unauthorized': bật Gỡ lỗi USB và bấm Cho phép trên máy.");
    EXPECT_EQ(p.fake.calls_of("adb"), std::vector<std::string>{"devices"});

    // No device anywhere: nothing to switch.
    s["adb"]["devices"] = json::array();
    p.fake.set_state(s);
    EXPECT_TRUE(ensure_fastboot_mode(sleeper.fn()));
}

// The recovery shell of the fake, as the menu-OS writer uses it: push, dd into a region of a
// file-backed partition, read back through a pipeline.
TEST(ToolLayer, RecoveryShellWritesIntoFileBackedPartitions) {
    Phone p;
    const std::string part = (p.dir.path() / "ipados.img").string();
    write_text(part, std::string(4 * 1048576, '\0'));
    write_text(p.dir / "payload.img", std::string(1048576 + 7, 'P'));
    p.fake.set_state({{"adb",
                       {{"devices", json::array({{{"serial", "A9"}, {"state", "sideload"}},
                                                 {{"serial", "R1"}, {"state", "recovery"}}})},
                        {"partitions", {{"tolvex", part + ".none"}, {"ipados", {{"file", part}, {"block", "sda20"}}}}}}}});
    auto sh = [](const std::string& cmd) { return run_adb_checked({"-s", "R1", "shell", cmd}); };
    EXPECT_EQ(sh("readlink -f /dev/block/by-name/ipados"), "/dev/block/sda20");
    // toybox: -f prints a missing link as the path itself, -e fails for it.
    EXPECT_EQ(sh("readlink -f /dev/block/by-name/missing"), "/dev/block/by-name/missing");
    EXPECT_FALSE(sh("readlink -e /dev/block/by-name/missing"));
    EXPECT_EQ(sh("readlink -e /dev/block/by-name/ipados"), "/dev/block/sda20");
    EXPECT_EQ(sh("blockdev --getsize64 /dev/block/sda20"), std::to_string(4 * 1048576));
    ASSERT_TRUE(run_adb_checked({"-s", "R1", "push", (p.dir / "payload.img").string(), "/tmp/xnu-menu-os.img"}));
    ASSERT_TRUE(sh("dd if=/tmp/xnu-menu-os.img of=/dev/block/sda20 bs=1048576 seek=2 conv=notrunc,fsync && "
                   "rm /tmp/xnu-menu-os.img"));
    EXPECT_EQ(sh("cat /tmp/xnu-menu-os.img").error(),
              "adb -s R1 shell cat /tmp/xnu-menu-os.img thất bại: cat: /tmp/xnu-menu-os.img: No such file or directory");
    const std::string landed = read_text(part);
    EXPECT_EQ(landed.size(), 4u * 1048576);  // a block device keeps its size
    EXPECT_EQ(landed.substr(2 * 1048576, 1048576 + 7), std::string(1048576 + 7, 'P'));
    EXPECT_EQ(landed.substr(2 * 1048576 + 1048576 + 7), std::string(1048576 - 7, '\0'));
    auto digest = sh("dd if=/dev/block/sda20 bs=1048576 skip=2 count=2 2>/dev/null | head -c 1048583 | sha256sum");
    ASSERT_TRUE(digest);
    auto want = sh("sha256sum /dev/block/by-name/ipados");  // sanity: a different region, a different digest
    EXPECT_EQ(digest->size(), 67u);
    EXPECT_TRUE(digest->ends_with("  -"));
    EXPECT_NE(digest->substr(0, 64), want->substr(0, 64));
    // Writing past the end fails like a full device.
    EXPECT_FALSE(sh("dd if=/dev/block/sda20 of=/dev/block/sda20 bs=1048576 seek=3"));
    // adb gives a failed push's reason on standard output, before its summary line: the reason is
    // that line, not the summary and not nothing.
    write_text(p.dir / "big.img", std::string(5 * 1048576, 'B'));
    const std::string big = (p.dir / "big.img").string();
    EXPECT_EQ(run_adb_checked({"-s", "R1", "push", big, "/dev/block/sda20"}).error(),
              "adb -s R1 push " + big + " /dev/block/sda20 thất bại: adb: error: failed to copy '" + big +
                  "' to '/dev/block/sda20': remote write failed: No space left on device");
}
