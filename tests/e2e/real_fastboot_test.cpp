// The device commands through Debian's real fastboot against an emulated phone that speaks
// fastboot's TCP transport, and the fake tools held against the real ones, call by call.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/install.hpp"
#include "device/tools.hpp"
#include "support/fake_android.hpp"
#include "support/fastboot_emulator.hpp"
#include "support/harness.hpp"

using namespace brenvik;
using namespace brenvik::test;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1048576;

#define NEEDS_REAL_FASTBOOT() \
    if (!FastbootEmulator::available()) GTEST_SKIP() << "no /usr/bin/fastboot"

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An unlocked sheng with both root partitions.
json ready(json extra = json::object()) {
    json config = {{"vars",
                    {{"product", "sheng"},
                     {"unlocked", "yes"},
                     {"partition-size:ipados", "0x40000000"},
                     {"partition-size:tolvex", "0x80000000"}}}};
    config.update(extra);
    return config;
}

struct RealPhone {
    Sandbox sb;
    FakeAndroid adb{sb.root() / "adb"};  // no adb device: only the fastboot phone
    FastbootEmulator phone;
    fs::path images = sb.work() / "Engine" / "sheng" / "images";

    explicit RealPhone(const json& config = ready()) : phone(sb.root() / "phone", config) {}

    fs::path image(const std::string& rel, const std::string& bytes) const {
        write_text(images / rel, bytes);
        return images / rel;
    }
    std::string shown(const fs::path& p) const { return p.lexically_relative(sb.work()).string(); }

    RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt,
                  int timeout_seconds = RunOptions{}.timeout_seconds) const {
        RunOptions o;
        o.env = adb.env();
        for (const auto& [k, v] : phone.env()) o.env[k] = v;
        o.stdin_text = std::move(input);
        o.timeout_seconds = timeout_seconds;
        return sb.run(args, o);
    }
};

long count(const std::vector<std::string>& commands, const std::string& command) {
    return std::count(commands.begin(), commands.end(), command);
}

}  // namespace

TEST(RealFastboot, DetectAndBootSendTheImageAsItIs) {
    NEEDS_REAL_FASTBOOT();
    RealPhone p;
    auto r = p.run({"detect"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Serial: " + p.phone.serial() +
                         "\nProduct: sheng\nBootloader mở khoá: yes\n"
                         "Máy được hỗ trợ: Xiaomi Pad 6S Pro 12.4 (--device sheng)\n");

    const std::string bytes = boot_image("kernel") + noise(4 * kMiB);
    auto boot = p.image("27/boot.img", bytes);
    r = p.run({"boot", "--image", boot.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(p.phone.booted() == bytes) << "the booted image differs from the file";
    EXPECT_TRUE(has(r.err, "Booting                                            OKAY [")) << r.err;
    EXPECT_EQ(p.phone.commands().back(), "boot");
}

// A raw image larger than the -S limit goes over in two sparse pieces; the phone unpacks them.
TEST(RealFastboot, InstallWritesATwoPieceRootImageByteForByte) {
    NEEDS_REAL_FASTBOOT();
    RealPhone p;
    const std::string root = noise(300 * kMiB, 2);
    const std::string boot = boot_image("27");
    p.image("27/userdata-root.sparse.img", root);
    p.image("27/boot.img", boot);
    auto r = p.run({"install"}, "XOA\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Sending sparse 'ipados' 1/2 (262140 KB)            OKAY [")) << r.err;
    EXPECT_TRUE(has(r.err, "Sending sparse 'ipados' 2/2 (45060 KB)             OKAY [")) << r.err;
    EXPECT_TRUE(p.phone.partition("ipados") == root) << "the written partition differs from the image";
    EXPECT_TRUE(p.phone.booted() == boot);
    auto commands = p.phone.commands();
    EXPECT_EQ(count(commands, "flash:ipados"), 2);
    EXPECT_EQ(count(commands, "reboot-bootloader"), 1);
    EXPECT_EQ(commands.back(), "boot");
}

TEST(RealFastboot, ARefusedFlashStopsTheInstallBeforeBooting) {
    NEEDS_REAL_FASTBOOT();
    RealPhone p(ready({{"flash_fail", "flash write failure"}}));
    auto root = p.image("27/userdata-root.sparse.img", noise(kMiB));
    p.image("27/boot.img", boot_image("27"));
    auto r = p.run({"install"}, "XOA\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "Writing 'ipados'                                   FAILED (remote: 'flash write failure')\n"
                           "fastboot: error: Command failed\n"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("Lỗi: fastboot -S 256M flash ipados " + p.shown(root) +
                                " thất bại (exit status: 1)\n"))
        << r.err;
    EXPECT_EQ(count(p.phone.commands(), "boot"), 0);
    EXPECT_EQ(count(p.phone.commands(), "reboot-bootloader"), 0);
}

// fastboot prints the phone's INFO and FAIL texts exactly as received: they reach the user with
// every control character that could set the title, clear the screen, colour or hide the text or
// plant a link replaced, and the program's own error still comes last, whole.
TEST(RealFastboot, APhoneCannotSteerTheTerminalThroughFastboot) {
    NEEDS_REAL_FASTBOOT();
    const std::string title = "\x1b]0;pwned\x07", clear = "\x1b[2J", red = "\x1b[31m", hidden = "\x1b[8m",
                      link = "\x1b]8;;https://evil.example/\x1b\\Xiaomi\x1b]8;;\x1b\\";
    RealPhone p(ready({{"boot_failures", 2},
                       {"boot_info", {title + "booting", clear + red + "warning", link + "\xc2\x9b" + "1m"}},
                       {"boot_fail", hidden + "refused"}}));
    auto boot = p.image("27/boot.img", boot_image("kernel"));
    auto r = p.run({"boot", "--image", boot.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(terminal_controls(r.out), "") << r.out;
    EXPECT_EQ(terminal_controls(r.err), "") << r.err;
    // Shown, not dropped: the phone's words are there with U+FFFD in place of each control.
    EXPECT_TRUE(has(r.err, "(bootloader) \uFFFD]0;pwned\uFFFDbooting\n")) << r.err;
    EXPECT_TRUE(has(r.err, "(bootloader) \uFFFD]8;;https://evil.example/\uFFFD\\Xiaomi")) << r.err;
    EXPECT_TRUE(has(r.err, "FAILED (remote: '\uFFFD[8mrefused')\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("fastboot: error: Command failed\nLỗi: fastboot boot " + boot.string() +
                                " thất bại (exit status: 1)\n"))
        << r.err;
    EXPECT_EQ(count(p.phone.commands(), "boot"), 2);
}

// The cable comes out while the image is sent: fastboot fails, the program reboots to the
// bootloader, which waits for the phone until it is back, and the boot is tried again.
TEST(RealFastboot, ACablePulledDuringBootIsRetriedWhenThePhoneReturns) {
    NEEDS_REAL_FASTBOOT();
    RealPhone p(ready({{"pull_cable_after", kMiB}, {"gone_for", 2}}));
    const std::string bytes = boot_image("kernel") + noise(4 * kMiB, 3);
    auto boot = p.image("27/boot.img", bytes);
    auto r = p.run({"boot", "--image", boot.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "FAILED (Status read failed (Connection reset by peer))\n")) << r.err;
    EXPECT_TRUE(has(r.out, "Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n")) << r.out;
    EXPECT_TRUE(has(r.err, "< waiting for " + p.phone.serial() + " >\n")) << r.err;
    EXPECT_TRUE(p.phone.booted() == bytes);
}

// A phone that the listing shows but that answers a few seconds late (another fastboot still holds
// it) is waited for; one that never answers ends the command within seconds, with the detection
// error rather than a wait without end.
TEST(RealFastboot, AListedPhoneThatAnswersLateIsWaitedForAFewSeconds) {
    NEEDS_REAL_FASTBOOT();
    {
        RealPhone p(ready({{"busy_for", 2.5}}));
        const auto started = std::chrono::steady_clock::now();
        auto r = p.run({"detect"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Serial: " + p.phone.serial() + "\nProduct: sheng\n")) << r.out;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);  // it did wait for the phone
    }
    RealPhone p(ready({{"busy_for", 3600}}));
    const auto started = std::chrono::steady_clock::now();
    auto r = p.run({"detect"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.\n");
    EXPECT_GE(took, std::chrono::seconds(kListedDevicePolls));
    EXPECT_LT(took, 40s);
}

// The phone never comes back: the reboot's wait for it is bounded by the program's 90 polls. The
// polls are counted through the sleeper, so this runs in moments.
TEST(RealFastboot, APhoneThatNeverReturnsEndsTheBootAfterTheNinetyPolls) {
    NEEDS_REAL_FASTBOOT();
    TempDir dir;
    FakeAndroid adb{dir / "adb"};
    FastbootEmulator phone(dir / "phone", ready({{"pull_cable_after", kMiB}}));
    adb.apply_env();
    phone.apply_env();
    write_text(dir / "boot.img", boot_image("kernel") + noise(2 * kMiB));
    Device sheng;
    sheng.id = "sheng";
    sheng.name = "Xiaomi Pad 6S Pro 12.4";
    sheng.fastboot_products = {"sheng"};
    std::vector<std::chrono::milliseconds> sleeps;
    Sleeper counting = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };

    const auto started = std::chrono::steady_clock::now();
    auto r = boot_image_once(sheng, dir / "boot.img", counting);
    EXPECT_EQ(r.error(), "Máy không quay lại fastboot sau 90 giây.");
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(90, 1s));
    // Less than the 90 seconds that sleeping through the polls would take, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 90s);
    EXPECT_TRUE(phone.commands().back().starts_with("download:"));  // nothing reached the phone after the pull
}

// The same end to end, at the program's own pace: the command ends after the 90 seconds instead
// of waiting with fastboot for ever. How much later it ends depends on the machine's load; the
// run's limit is the hang guard, and a run ended by it has no exit code 1.
TEST(RealFastboot, APhoneThatNeverReturnsNeverHangsTheCommand) {
    NEEDS_REAL_FASTBOOT();
    RealPhone p(ready({{"pull_cable_after", kMiB}}));
    auto boot = p.image("27/boot.img", boot_image("kernel") + noise(2 * kMiB));
    const auto started = std::chrono::steady_clock::now();
    auto r = p.run({"boot", "--image", boot.string()}, std::nullopt, 90 + RunOptions{}.timeout_seconds);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("< waiting for " + p.phone.serial() + " >\nLỗi: Máy không quay lại fastboot sau 90 giây.\n"))
        << r.err;
    EXPECT_GE(took, 90s);
}

namespace {

// Timings differ from run to run; everything else must match byte for byte.
std::string without_times(const std::string& text) {
    static const std::regex step(R"(\[ *[0-9]+\.[0-9]{3}s\])"), total(R"(Total time: [0-9]+\.[0-9]{3}s)");
    return std::regex_replace(std::regex_replace(text, step, "[T]"), total, "Total time: T");
}

struct Heard {
    int exit_code = -1;
    std::string out, err;
    std::string err_before_first_line_end;  // what had arrived when standard error's first line ended
    std::chrono::steady_clock::duration first_line_open{};  // how long that line stayed unfinished
};

// Runs a fastboot and listens: `stop_when_waiting` ends it once it says it waits for a device.
Heard listen(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, bool stop_when_waiting = false) {
    Heard h;
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    for (const auto& [k, v] : env) spec.env.emplace_back(k, v);
    std::optional<std::chrono::steady_clock::time_point> first_piece;
    OutputWatch watch;
    watch.output = [&](int stream, std::string_view bytes) {
        (stream == 1 ? h.out : h.err).append(bytes);
        if (stream != 2) return;
        if (!first_piece) first_piece = std::chrono::steady_clock::now();
        if (h.err_before_first_line_end.empty() && h.err.find('\n') != std::string::npos) {
            h.err_before_first_line_end = h.err.substr(0, h.err.size() - bytes.size());
            h.first_line_open = std::chrono::steady_clock::now() - *first_piece;
        }
    };
    watch.on_quiet = [&]() -> std::optional<std::chrono::milliseconds> {
        if (stop_when_waiting && has(h.err, "< waiting for ")) return std::nullopt;
        return 200ms;
    };
    auto st = run_watched(spec, watch);
    if (st && st->exited) h.exit_code = st->code;
    return h;
}

}  // namespace

// Every fastboot call the program makes, made once through the real tool and once through the
// fake: the same streams, line ends and exit codes, the unfinished status lines included.
TEST(FakeTools, FastbootSpeaksLikeTheRealTool) {
    NEEDS_REAL_FASTBOOT();
    TempDir dir;
    write_text(dir / "boot.img", boot_image("kernel"));
    write_text(dir / "short.img", "ANDROID!");
    write_text(dir / "small.img", noise(kMiB));
    write_text(dir / "big.img", noise(300 * kMiB, 4));
    const std::string missing = (dir / "missing.img").string();
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"getvar", "product"}},
        {{"getvar", "partition-size:nothing"}},
        {{"boot", (dir / "boot.img").string()}},
        {{"boot", (dir / "short.img").string()}},
        {{"boot", missing}},
        {{"-S", "256M", "flash", "ipados", (dir / "small.img").string()}},
        {{"-S", "256M", "flash", "ipados", (dir / "big.img").string()}},
        {{"-S", "256M", "flash", "ipados", missing}},
        {{"reboot", "bootloader"}},
    };
    // Both phones hold every download's status line unfinished for half a second.
    FastbootEmulator phone(dir / "phone", ready({{"download_delay", 0.5}, {"reboot_gone_for", 0}}));
    FakeAndroid fake(dir / "fake");
    json state = fastboot_device_state(phone.serial(), "sheng");
    state["fastboot"]["send_seconds"] = 0.5;
    fake.set_state(state);
    auto fake_env = fake.env();
    fake_env["ANDROID_SERIAL"] = phone.serial();
    for (const auto& c : cases) {
        const std::string what = fmt::format("{}", fmt::join(c.args, " "));
        Heard real = listen("/usr/bin/fastboot", c.args, phone.env());
        Heard fake_heard = listen(fake_env["XNU_FASTBOOT"], c.args, fake_env);
        EXPECT_EQ(fake_heard.exit_code, real.exit_code) << what << "\n" << real.err << fake_heard.err;
        EXPECT_EQ(fake_heard.out, real.out) << what;
        EXPECT_EQ(without_times(fake_heard.err), without_times(real.err)) << what;
        if (c.args.back().ends_with("boot.img") || c.args.back().ends_with("small.img")) {
            // The status line stands unfinished while the image goes over.
            EXPECT_TRUE(real.err_before_first_line_end.starts_with("Sending '")) << real.err;
            EXPECT_EQ(fake_heard.err_before_first_line_end, real.err_before_first_line_end) << what;
            EXPECT_GE(real.first_line_open, 300ms) << what;
            EXPECT_GE(fake_heard.first_line_open, 300ms) << what;
        }
    }

    // With no phone, both say they wait and go on waiting.
    FastbootEmulator gone(dir / "gone", ready({{"pull_cable_after", 0}}));
    listen("/usr/bin/fastboot", {"boot", (dir / "boot.img").string()}, gone.env());  // pulls the cable
    json nothing = state;
    nothing["fastboot"]["devices"] = json::array();
    fake.set_state(nothing);
    fake_env["ANDROID_SERIAL"] = gone.serial();
    for (std::vector<std::string> args : {std::vector<std::string>{"getvar", "product"},
                                          std::vector<std::string>{"reboot", "bootloader"}}) {
        Heard real = listen("/usr/bin/fastboot", args, gone.env(), true);
        Heard fake_heard = listen(fake_env["XNU_FASTBOOT"], args, fake_env, true);
        EXPECT_EQ(real.err, "error: Failed to connect to 127.0.0.1:" + gone.serial().substr(14) + "\n< waiting for " +
                                gone.serial() + " >\n");
        EXPECT_EQ(fake_heard.err, real.err);
        EXPECT_EQ(fake_heard.exit_code, -1);  // ended while waiting, by the listener
    }
}
