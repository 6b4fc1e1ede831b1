// The device commands of the real executable against the fake adb/fastboot, with the built-in
// profile (sheng: partitions tolvex, and ipados for OS 27).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/fake_android.hpp"
#include "support/harness.hpp"

using namespace brenvik::test;
using nlohmann::json;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

namespace {

// Every error about fastboot failing to start ends with this text; the tests append ".\n".
const std::string kHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh brenvik, hoặc đặt biến "
    "XNU_FASTBOOT";
// Ends every doctor report, whether or not fastboot could run.
const std::string kDriverLine =
    "Windows: chỉ cài/khởi động được. Nếu fastboot không thấy máy, cài driver Xiaomi/Google USB.\n";

// A sandbox, a fake phone under it, and images, the default folder that commands search when
// --from is not given. Commands show paths found there relative to the work folder.
struct Bench {
    Sandbox sb;
    FakeAndroid fake{sb.root() / "phone"};
    fs::path images = sb.work() / "Engine" / "sheng" / "images";

    // Each bench starts ready, so a test changes only the part it exercises.
    Bench() { fake.set_state(ready_state()); }

    // One unlocked sheng in fastboot, both root partitions present.
    static json ready_state() {
        json s = fastboot_device_state("F1", "sheng");
        // Both partition sizes are set, so either root partition exists. The tests show sheng OS
        // 27 images going to ipados and macos ones going to tolvex.
        s["fastboot"]["vars"]["partition-size:ipados"] = "0x40000000";
        s["fastboot"]["vars"]["partition-size:tolvex"] = "0x80000000";
        // After a "reboot bootloader" the install and retry traces show one "devices" poll before
        // the next step, so the return wait ends on its first poll.
        s["fastboot"]["reboot_polls"] = 0;
        return s;
    }

    // Writes bytes to images/rel and backdates the file's modification time by age. Commands pick
    // and list images newest first by this time: with 7200s, old/boot.img is two hours older than
    // new/boot.img.
    fs::path image(const std::string& rel, const std::string& bytes = "image",
                   std::chrono::seconds age = std::chrono::seconds(0)) const {
        fs::path p = images / rel;
        write_text(p, bytes);
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    }

    // Commands report images found below ./Engine relative to the work folder.
    std::string shown(const fs::path& p) const { return p.lexically_relative(sb.work()).string(); }

    // With std::nullopt standard input is left closed, which commands treat as no answer at all.
    RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
        RunOptions o;
        o.env = fake.env();
        o.stdin_text = std::move(input);
        return sb.run(args, o);
    }

    // Any write or boot that reached fastboot.
    bool touched_device() const {
        // Only a flash or a boot counts. getvar and devices queries do not, so refusal checks
        // still allow the checks made before the prompt.
        for (const auto& c : fake.calls_of("fastboot"))
            if (c.find("flash") != std::string::npos || c.starts_with("boot")) return true;
        return false;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Install, FromAndroidFlashesRootThenBootsNewestImages) {
    Bench b;
    json s = Bench::ready_state();
    s["fastboot"]["devices"] = json::array();
    s["adb"] = {{"devices", json::array({{{"serial", "F1"}, {"state", "device"}}})},
                {"reboot_bootloader", {{"fastboot_after_polls", 0}}}};
    b.fake.set_state(s);
    using namespace std::chrono_literals;
    // The older boot image is in another folder. install must take new/boot.img by time, not by
    // path.
    b.image("27/old/boot.img", boot_image("old"), 7200s);
    auto boot = b.image("27/new/boot.img", boot_image("new boot"));
    auto root = b.image("27/new/userdata-root.sparse.img", "0123456789");

    // The answer is trimmed and unquoted before it is compared with XOA, so this confirms the
    // write.
    auto r = b.run({"install"}, "  \"XOA\" \n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Fastboot lists nothing at first, so the single adb device in state "device" is sent to the
    // bootloader.
    EXPECT_EQ(b.fake.calls_of("adb"), (Calls{"devices", "-s F1 reboot bootloader"}));
    EXPECT_EQ(b.fake.calls_of("fastboot"),
              (Calls{// switch to fastboot, then the profile by product
                     "devices", "devices", "devices", "getvar product",
                     // verify
                     "devices", "devices", "getvar product", "getvar unlocked",
                     // flash_root_image: verify, partition, write
                     "devices", "devices", "getvar product", "getvar unlocked", "getvar partition-size:ipados",
                     "-S 256M flash ipados " + b.shown(root),
                     // back to the bootloader and wait
                     "reboot bootloader", "devices",
                     // boot_image_once
                     "devices", "devices", "getvar product", "getvar unlocked", "boot " + b.shown(boot)}));
    EXPECT_TRUE(has(r.out, "Chuyển máy F1 sang chế độ fastboot...\n"));
    EXPECT_TRUE(has(r.out, "Máy: Xiaomi Pad 6S Pro 12.4 | boot: " + b.shown(boot) + "\n"));
    // The size in the warning is the getvar text as given. The byte count is the root file's
    // length: "0123456789" shows as 10 byte.
    EXPECT_TRUE(has(r.out, "\n!!! Sắp GHI ĐÈ phân vùng 'ipados' (0x40000000) của Xiaomi Pad 6S Pro 12.4 bằng:\n    " +
                               b.shown(root) + " (10 byte)\n"
                               "!!! Dữ liệu cũ trong 'ipados' bị thay thế. Android (userdata) không bị đụng tới.\n"
                               "Gõ XOA để đồng ý, phím khác để huỷ: "));
    EXPECT_TRUE(has(r.out, "Đợi máy vào lại fastboot...\n"));
    EXPECT_TRUE(has(r.out, "Khởi động " + b.shown(boot) + " (chỉ nạp vào RAM, không ghi vào máy)...\n"));
}

// The macos-27 folder routes to the tolvex partition. Each answer cancels with exit 1: lowercase,
// a trailing character, an empty line, closed input, and XOA followed by a broken byte sequence,
// with or without a newline.
TEST(Install, AnythingButTheWordWritesNothing) {
    Bench b;
    b.image("macos-27/boot.img", boot_image("macos"));
    b.image("macos-27/userdata-root.sparse.img");
    // Bytes that are not UTF-8 are no white space to trim: "XOA" with a broken sequence is not "XOA".
    for (std::optional<std::string> answer :
         {std::optional<std::string>("xoa\n"), std::optional<std::string>("XOA!\n"), std::optional<std::string>("\n"),
          std::optional<std::string>(), std::optional<std::string>("XOA\xe2\x80\n"),
          std::optional<std::string>("XOA\xe2\x80")}) {
        // Cleared each round, so back() and touched_device see only this run.
        b.fake.clear_calls();
        auto r = b.run({"install"}, answer);
        EXPECT_EQ(r.exit_code, 1) << answer.value_or("(closed)");
        EXPECT_EQ(r.err, "Lỗi: Đã huỷ, không ghi gì.\n");
        EXPECT_TRUE(has(r.out, "phân vùng 'tolvex' (0x80000000)"));
        EXPECT_FALSE(b.touched_device()) << answer.value_or("(closed)");
        // The last call is the size query: the prompt comes after the partition check and before
        // any write.
        EXPECT_EQ(b.fake.calls_of("fastboot").back(), "getvar partition-size:tolvex");
    }
}

TEST(Install, StopsBeforeWritingWhenSomethingIsMissing) {
    Bench b;
    // No boot image: stops before the root image is looked at.
    b.image("27/userdata-root.sparse.img");
    auto r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: Không thấy boot.img trong Engine/sheng/images\n");
    EXPECT_FALSE(b.touched_device());

    // The partition is not on the device.
    b.image("27/boot.img", boot_image("27"));
    json s = Bench::ready_state();
    // Without the size variable the fake gives no value, and install refuses before prompting.
    s["fastboot"]["vars"].erase("partition-size:ipados");
    b.fake.set_state(s);
    r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.err, "Lỗi: Máy không có phân vùng 'ipados'. Hãy tạo phân vùng trước, không ghi gì.\n");
    EXPECT_FALSE(b.touched_device());
    // An answer holding FAILED anywhere, or an empty one, is no partition either.
    for (const char* answer : {"(bootloader) partition-size:ipados: FAILED\n",
                               "partition-size:ipados: 0x4000 (FAILED to read)\r\n", "partition-size:ipados:\r\n"}) {
        // getvar_raw replaces the fake's answer text for that variable. The three cases cover a
        // FAILED line, FAILED inside a value with a CRLF ending, and an empty value.
        s["fastboot"]["getvar_raw"] = {{"partition-size:ipados", answer}};
        b.fake.set_state(s);
        r = b.run({"install"}, "XOA\n");
        EXPECT_EQ(r.err, "Lỗi: Máy không có phân vùng 'ipados'. Hãy tạo phân vùng trước, không ghi gì.\n") << answer;
        EXPECT_FALSE(b.touched_device());
    }

    // Locked bootloader, unauthorized adb device, two fastboot devices.
    s = Bench::ready_state();
    // Any value but exactly "yes" counts as locked. The error quotes the value as given.
    s["fastboot"]["vars"]["unlocked"] = "no";
    b.fake.set_state(s);
    r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.err, "Lỗi: Bootloader chưa mở khoá (unlocked: no). Hãy mở khoá trước.\n");
    s = Bench::ready_state();
    s["fastboot"]["devices"] = json::array();
    // No fastboot device and an unauthorized adb device: switching to fastboot stops and says how
    // to allow USB debugging.
    s["adb"]["devices"] = json::array({{{"serial", "A1"}, {"state", "unauthorized"}}});
    b.fake.set_state(s);
    r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.err,
              "Lỗi: Máy đang ở trạng thái adb 'unauthorized': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n");
    s = Bench::ready_state();
    // A second fastboot serial makes detection refuse.
    s["fastboot"]["devices"].push_back({{"serial", "F2"}});
    b.fake.set_state(s);
    r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.err, "Lỗi: Đang cắm 2 máy fastboot; chỉ cắm 1 máy.\n");
    // Calls are never cleared in this test, and the state changes do not clear them either, so
    // this covers every run above.
    EXPECT_FALSE(b.touched_device());
}

TEST(Install, SkipRootOnlyBootsAndAFailedFlashStopsBeforeBooting) {
    Bench b;
    auto boot = b.image("x/27/boot.img", boot_image("x"));
    auto root = b.image("x/27/userdata-root.sparse.img");
    // No prompt appears, so no input is needed. No partition-size query is made, and exactly one
    // boot follows.
    auto r = b.run({"install", "--skip-root"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "Gõ XOA"));
    Calls boots, flashes;
    for (const auto& c : b.fake.calls_of("fastboot")) {
        if (c.starts_with("boot")) boots.push_back(c);
        if (has(c, "flash") || has(c, "partition-size")) flashes.push_back(c);
    }
    EXPECT_EQ(boots, Calls{"boot " + b.shown(boot)});
    EXPECT_TRUE(flashes.empty());

    json s = Bench::ready_state();
    // The fake makes every flash fail with exit status 1. install stops there without retrying the
    // write or booting.
    s["fastboot"]["flash_fail"] = true;
    b.fake.set_state(s);
    b.fake.clear_calls();
    r = b.run({"install"}, "XOA\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("Lỗi: fastboot -S 256M flash ipados " + b.shown(root) + " thất bại (exit status: 1)\n"))
        << r.err;
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "-S 256M flash ipados " + b.shown(root));  // no retry, no boot
}

TEST(Install, WithoutRootImageItSaysSoAndBoots) {
    Bench b;
    auto boot = b.image("27/boot.img", boot_image("27"));
    // With an absolute --from the paths stay absolute, not relative to the work folder.
    auto r = b.run({"install", "--from", b.images.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Không thấy userdata-root.sparse.img — bỏ qua bước ghi root (dùng khi root đã cài từ trước).\n"));
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "boot " + boot.string());  // --from given absolute
}

TEST(Boot, RefusedBootIsRetriedOnceAfterReboot) {
    Bench b;
    auto img = b.image("any/boot.img", boot_image("any"));
    json s = Bench::ready_state();
    // The first boot is refused. The command reboots to the bootloader, polls once and boots
    // again, and that boot succeeds.
    s["fastboot"]["boot_failures"] = 1;
    b.fake.set_state(s);
    auto r = b.run({"boot", "--image", img.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n"));
    EXPECT_EQ(b.fake.calls_of("fastboot"),
              (Calls{"devices", "getvar product", "devices", "devices", "getvar product", "getvar unlocked",
                     "boot " + img.string(), "reboot bootloader", "devices", "boot " + img.string()}));

    // Both boots fail. The retry happens once and its failure is the reported error.
    s["fastboot"]["boot_failures"] = 2;
    b.fake.set_state(s);
    r = b.run({"boot", "--image", img.string()});
    EXPECT_TRUE(r.err.ends_with("\nLỗi: fastboot boot " + img.string() + " thất bại (exit status: 1)\n")) << r.err;
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "boot " + img.string());  // retried once, not twice
    auto calls = b.fake.calls_of("fastboot");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reboot bootloader"), 2);  // one per run, both runs logged
}

TEST(Boot, AFailedToolFailsAlsoWhenStartedWithChildSignalsIgnored) {
    // A parent that ignores SIGCHLD passes that on through exec; waiting for a tool then fails,
    // which must not read as the tool's success.
    Bench b;
    auto img = b.image("any/boot.img", boot_image("any"));
    json s = Bench::ready_state();
    // Both boot attempts fail, so a correct exit status of 1 depends on the wait result being read
    // even with SIGCHLD ignored.
    s["fastboot"]["boot_failures"] = 2;
    b.fake.set_state(s);
    RunOptions o;
    o.env = b.fake.env();
    o.cwd = b.sb.work();
    // Python restores SIGPIPE's default, ignores SIGCHLD, and then execs brenvik with the
    // remaining arguments, so the executable inherits the ignored SIGCHLD.
    auto r = run_program("/usr/bin/python3",
                         {"-c",
                          "import os, signal, sys\n"
                          "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                          "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                          "os.execv(sys.argv[1], sys.argv[1:])",
                          b.sb.exe().string(), "boot", "--image", img.string()},
                         o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("\nLỗi: fastboot boot " + img.string() + " thất bại (exit status: 1)\n")) << r.err;
}

TEST(Boot, AToolThatCannotStartIsNoRefusalAndTheBootloaderIsLeftAlone) {
    // fastboot answers the checks, then can no longer be started when the boot itself is due.
    Bench b;
    auto img = b.image("any/boot.img", boot_image("any"));
    const fs::path tool = b.sb.root() / "fastboot";
    // The wrapper forwards each call to the fake. After answering "getvar unlocked" it removes its
    // own execute bit, so the next start, the boot, fails with EACCES.
    write_text(tool, "#!/bin/sh\n\"" + (support_dir() / "fake_fastboot").string() +
                         "\" \"$@\"\nrc=$?\n[ \"$*\" = \"getvar unlocked\" ] && chmod -x \"$0\"\nexit $rc\n");
    fs::permissions(tool, fs::perms::owner_all);
    RunOptions o;
    o.env = b.fake.env();
    // XNU_FASTBOOT makes the executable start the wrapper instead of the fake directly.
    o.env["XNU_FASTBOOT"] = tool.string();
    auto r = b.sb.run({"boot", "--image", img.string()}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: Không chạy được fastboot (" + std::string(std::strerror(EACCES)) + "). " + kHint + ".\n");
    // A start failure is reported as such. It is not taken for a bootloader refusal, so no
    // reboot-and-retry follows.
    EXPECT_FALSE(has(r.out, "Bootloader từ chối")) << r.out;
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "getvar unlocked");  // no reboot, no boot
}

TEST(Boot, DetectionComesBeforeTheImageOption) {
    Bench b;
    // An empty state lists no device on either tool, so boot without --device fails in detection
    // before --image is checked.
    b.fake.set_state(json::object());
    auto r = b.run({"boot"});
    EXPECT_EQ(r.err,
              "Lỗi: Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.\n");
    b.fake.clear_calls();
    // With --device the profile comes from the option, so the missing --image is reported without
    // contacting the phone.
    r = b.run({"boot", "--device", "sheng"});
    EXPECT_EQ(r.err, "Lỗi: Cần --image FILE\n");
    // The work folder is not a file, so flash-root stops at the file check.
    r = b.run({"flash-root", "--device", "sheng", "--image", b.sb.work().string()});
    EXPECT_EQ(r.err, "Lỗi: Không thấy file " + b.sb.work().string() + "\n");
    EXPECT_TRUE(b.fake.calls_of("fastboot").empty());  // --device: nothing contacted before the file check
}

// fastboot takes options anywhere on its line: an image path that starts with a dash reaches it
// as "./" and the path, so `flash ipados -w` can never become a userdata wipe.
TEST(FlashRoot, ImagePathsThatLookLikeOptionsStayPaths) {
    Bench b;
    // A file named -w and a folder named -x in the work folder. Relative paths that start with a
    // dash must reach fastboot prefixed with "./".
    write_text(b.sb.work() / "-w", boot_image("-w"));
    write_text(b.sb.work() / "-x" / "27" / "boot.img", boot_image("-x"));
    write_text(b.sb.work() / "-x" / "27" / "userdata-root.sparse.img", "root");
    struct Case {
        std::vector<std::string> args;
        std::string last_call;
    } cases[] = {
        {{"boot", "--image", "-w"}, "boot ./-w"},
        {{"flash-root", "--image", "-x/27/userdata-root.sparse.img"},
         "-S 256M flash ipados ./-x/27/userdata-root.sparse.img"},
        {{"install", "--from", "-x"}, "boot ./-x/27/boot.img"},
    };
    for (const auto& c : cases) {
        b.fake.clear_calls();
        // Every case gets XOA. boot never prompts, and flash-root and install use it to confirm
        // their write.
        auto r = b.run(c.args, "XOA\n");
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(b.fake.calls_of("fastboot").back(), c.last_call);
        // No fastboot argument may begin with a bare -w or -x.
        for (const auto& call : b.fake.calls_of("fastboot")) EXPECT_FALSE(has(call, " -w") || has(call, " -x")) << call;
    }
    // What the user reads is the path as given.
    auto r = b.run({"boot", "--image", "-w"});
    EXPECT_TRUE(has(r.out, "Khởi động -w (chỉ nạp vào RAM, không ghi vào máy)...\n")) << r.out;
}

TEST(FlashRoot, WritesToTheChosenPartitionAfterTheWordOnly) {
    Bench b;
    // The misc folder names no known OS, so flash-root refuses before prompting.
    auto unknown = b.image("misc/userdata-root.sparse.img");
    auto r = b.run({"flash-root", "--image", unknown.string()}, "XOA\n");
    EXPECT_EQ(r.err, "Lỗi: Không biết " + unknown.string() + " là ảnh của hệ điều hành nào, không ghi gì.\n");
    EXPECT_FALSE(b.touched_device());

    // The macos-27.3 folder routes to tolvex, and the warning shows the file's 3000 bytes.
    auto mac = b.image("macos-27.3/userdata-root.sparse.img", std::string(3000, 'x'));
    r = b.run({"flash-root", "--image", mac.string()}, "XOA\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "    " + mac.string() + " (3000 byte)\n"));
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "-S 256M flash tolvex " + mac.string());
    // flash-root does not reboot afterwards.
    for (const auto& c : b.fake.calls_of("fastboot")) EXPECT_NE(c, "reboot bootloader");
}

TEST(Choose, ListsNewestFirstAndBootsTheChosenOne) {
    Bench b;
    using namespace std::chrono_literals;
    // A little over 3 MiB shows as 3 MiB, and 59 minutes 10 seconds shows as 59 minutes. The
    // 25-hour image shows as 1 day.
    auto a = b.image("27/boot.img", boot_image(std::string(3 * 1048576 + 5, 'a')), 59min + 10s);
    auto c = b.image("26/x/boot.img", boot_image("c"), 25h);
    auto d = b.image("17/boot.img", boot_image("d"), 5h);
    (void)a;
    (void)d;
    // The quoted '+3' is unquoted and read as 3, picking the third listed entry, the 26/x image.
    auto r = b.run({"choose"}, "'+3'\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "Ảnh khởi động của Xiaomi Pad 6S Pro 12.4 (trong Engine/sheng/images):\n"
                           "  1. 27/boot.img  (3 MiB, 59 phút trước)\n"
                           "  2. 17/boot.img  (0 MiB, 5 giờ trước)\n"
                           "  3. 26/x/boot.img  (0 MiB, 1 ngày trước)\n"
                           "Chọn số (Enter = huỷ): "))
        << r.out;
    EXPECT_EQ(b.fake.calls_of("fastboot").back(), "boot " + b.shown(c));

    // The answers 0 and 4 fall outside 1..3, 1.0 is not a whole number, and -1 is negative. The
    // error echoes each answer without its newline, hence strlen - 1.
    for (const char* bad : {"0\n", "4\n", "1.0\n", "-1\n"}) {
        b.fake.clear_calls();
        r = b.run({"choose"}, bad);
        EXPECT_EQ(r.err, "Lỗi: Không có lựa chọn '" + std::string(bad, std::strlen(bad) - 1) + "'\n");
        EXPECT_FALSE(b.touched_device());
    }
    b.fake.clear_calls();
    // Closed input cancels the choice: exit 0 and nothing booted.
    r = b.run({"choose"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(b.touched_device());

    // A --from folder that does not exist gives the same error as a folder with no boot.img.
    r = b.run({"choose", "--from", (b.images / "none").string()});
    EXPECT_EQ(r.err, "Lỗi: Không thấy boot.img nào trong " + (b.images / "none").string() + "\n");
}

TEST(Detect, PrintsTheDeviceAndItsProfile) {
    Bench b;
    auto r = b.run({"detect"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Serial: F1\nProduct: sheng\nBootloader mở khoá: yes\n"
                     "Máy được hỗ trợ: Xiaomi Pad 6S Pro 12.4 (--device sheng)\n");
    // The marble product has no profile, and the missing unlocked variable prints as unknown
    // rather than failing detection.
    json s = fastboot_device_state("F7", "marble");
    s["fastboot"]["vars"].erase("unlocked");
    b.fake.set_state(s);
    r = b.run({"detect", "--device", "sheng"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Serial: F7\nProduct: marble\nBootloader mở khoá: không rõ\n"
                     "Máy này chưa có hồ sơ trong devices.toml.\n");
}

TEST(Doctor, ReportsTheToolOrWhyItCannotRun) {
    Bench b;
    RunOptions o;
    // The environment holds only XNU_FASTBOOT, pointing at a missing file. doctor reports the OS
    // error and the hint and still exits 0.
    o.env = {{"XNU_FASTBOOT", (b.sb.root() / "missing").string()}};
    auto r = b.sb.run({"doctor"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "✗ Không chạy được fastboot (No such file or directory). " + kHint + ".\n" + kDriverLine);

    // platform-tools beside the executable wins over the file beside it; a folder is skipped.
    auto tool = [&](const fs::path& p, const std::string& name) {
        // The script prints name as fastboot's version text. The trailing "\r" in "pt 1.0\r" does
        // not appear in the report.
        write_text(p, "#!/bin/sh\necho '" + name + "'\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    tool(b.sb.bin() / "platform-tools" / "fastboot", "pt 1.0\r");
    tool(b.sb.bin() / "fastboot", "beside 1.0");
    o.env.clear();
    // With XNU_FASTBOOT unset, lookup falls back to the copies beside the executable.
    o.unset_env = {"XNU_FASTBOOT"};
    r = b.sb.run({"doctor"}, o);
    EXPECT_EQ(r.out, "✓ fastboot: " + (b.sb.bin() / "platform-tools" / "fastboot").string() + " (pt 1.0)\n" +
                         kDriverLine);
    fs::remove(b.sb.bin() / "platform-tools" / "fastboot");
    // A folder at the platform-tools path is skipped, so the fastboot file beside the executable
    // is reported.
    fs::create_directory(b.sb.bin() / "platform-tools" / "fastboot");
    r = b.sb.run({"doctor"}, o);
    EXPECT_EQ(r.out, "✓ fastboot: " + (b.sb.bin() / "fastboot").string() + " (beside 1.0)\n" + kDriverLine);
}

// The version line is fastboot's own text, so it is shown by the rule for outside text: a tool
// that colours it or sets the title cannot steer the terminal.
TEST(Doctor, TheVersionLineIsShownAsOutsideText) {
    Bench b;
    json s = Bench::ready_state();
    // The version text holds escape, bell and other control bytes plus a second line.
    s["fastboot"]["version_text"] = "fastboot version 35\x1b[31mRED\x1b[0m \x1b]0;t\x07\xc2\x9b\nInstalled\n";
    b.fake.set_state(s);
    auto r = b.run({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(terminal_controls(r.out), "") << r.out;
    // Each control character becomes U+FFFD, and only the first line of the version text is shown.
    EXPECT_TRUE(r.out.ends_with(" (fastboot version 35\uFFFD[31mRED\uFFFD[0m \uFFFD]0;t\uFFFD\uFFFD)\n" +
                                kDriverLine))
        << r.out;
}

TEST(Doctor, RealFastbootWithoutDevice) {
    if (!fs::exists("/usr/bin/fastboot")) GTEST_SKIP() << "Debian's fastboot is not installed";
    Sandbox sb;
    RunOptions o;
    o.unset_env = {"XNU_FASTBOOT"};
    // PATH is limited to the system folders, so fastboot is found there by name and shown as plain
    // "fastboot".
    o.env = {{"PATH", "/usr/bin:/bin"}};
    auto r = sb.run({"doctor", "--device", "sheng"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("✓ fastboot: fastboot (fastboot version ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(")\n" + kDriverLine)) << r.out;
}

TEST(FlashRoot, UserdataGetsTheAndroidWipeWarningAndAClosedInputRefuses) {
    Bench b;
    // A user profile whose root partition is userdata, which triggers the Android data-wipe
    // warning.
    b.sb.write_user_profiles(R"([[device]]
id = "alioth"
name = "Poco F3"
soc = "SM8250"
fastboot_products = ["alioth"]
root_partition = "userdata"
boot_image = "boot.img"
root_image = "root.img"
default_os = "26"
os = ["26"]
repos = []
[device.build]
cwd = "."
cmd = ["true"]
)");
    json s = fastboot_device_state("F3", "alioth");
    s["fastboot"]["vars"]["partition-size:userdata"] = "0x1b0000000";
    b.fake.set_state(s);
    auto img = b.image("anything/root.img", "1234");
    // No input is given, so the closed input refuses. Output stops at the prompt, and nothing is
    // written.
    auto r = b.run({"flash-root", "--image", img.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\n!!! Sắp GHI ĐÈ phân vùng 'userdata' (0x1b0000000) của Poco F3 bằng:\n    " + img.string() +
                         " (4 byte)\n!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại "
                         "Android phải flash lại ROM.\nGõ XOA để đồng ý, phím khác để huỷ: ");
    EXPECT_EQ(r.err, "Lỗi: Đã huỷ, không ghi gì.\n");
    EXPECT_FALSE(b.touched_device());
}

// The phone writes its serial, its state and the getvar answers: each reaches the console by the
// rule for outside text, so none can clear or retitle the terminal or forge a line.
TEST(DeviceText, ReachesTheConsoleWithoutControlCharacters) {
    const std::string hostile = " \x1b[2J \x1b]0;owned\x07";
    const std::string shown = " \uFFFD[2J \uFFFD]0;owned\uFFFD";
    Bench b;
    auto img = b.image("any/boot.img", boot_image("any"));
    // The serial, product and unlocked value each carry control sequences, and the third argument
    // sets the unlocked answer.
    json odd_fastboot = fastboot_device_state("F1\x1b[2J", "sheng" + hostile, "yes\x1b[31m");
    json adb_only = {{"adb", {{"devices", {{{"serial", "A1"}, {"state", "off\x1b[2J"}}}}}}};
    json rebooting = Bench::ready_state();
    rebooting["fastboot"]["devices"] = json::array();
    // No fastboot device and an adb device with a hostile serial: the switch message prints that
    // serial.
    rebooting["adb"] = {{"devices", {{{"serial", "A\x1b]0;x\x07"}, {"state", "device"}}}},
                        {"reboot_bootloader", {{"fastboot_after_polls", 0}}}};
    struct Case {
        json state;
        std::vector<std::string> args;
        // Empty strings always match, so each case checks only the streams it names.
        std::string out, err;  // each a part that must be there
    } cases[] = {
        {odd_fastboot, {"detect"},
         "Serial: F1\uFFFD[2J\nProduct: sheng" + shown + "\nBootloader mở khoá: yes\uFFFD[31m\n"
         "Máy này chưa có hồ sơ trong devices.toml.\n", ""},
        {odd_fastboot, {"boot", "--image", img.string()}, "",
         "Lỗi: Máy có product 'sheng" + shown + "' chưa được hỗ trợ. Xem: brenvik devices\n"},
        {odd_fastboot, {"boot", "--device", "sheng", "--image", img.string()}, "",
         "Lỗi: Máy đang cắm (F1\uFFFD[2J) có product 'sheng" + shown +
             "', không phải Xiaomi Pad 6S Pro 12.4 (sheng).\n"},
        {adb_only, {"boot", "--device", "sheng", "--image", img.string()}, "",
         "Lỗi: Máy đang ở trạng thái adb 'off\uFFFD[2J': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n"},
        {rebooting, {"boot", "--device", "sheng", "--image", img.string()},
         "Chuyển máy A\uFFFD]0;x\uFFFD sang chế độ fastboot...\n", ""},
    };
    for (const auto& c : cases) {
        b.fake.set_state(c.state);
        auto r = b.run(c.args);
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        // No escape or bell byte may reach either stream in any case.
        EXPECT_EQ((r.out + r.err).find_first_of("\x1b\x07"), std::string::npos) << r.out << r.err;
    }
}
