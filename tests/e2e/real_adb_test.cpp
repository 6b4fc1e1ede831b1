// Every command that talks to adb, through Debian's real adb and the test's own adb server, against
// emulated phones that speak the adb transport over TCP (tests/support/adb_emulator.py): detection
// from Android, the install that starts there, the companion app, the boot log, the menu-OS writer
// and the window's device probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "device/probe.hpp"
#include "device/tools.hpp"
#include "engine/android_app.hpp"
#include "support/adb_emulator.hpp"
#include "support/fake_android.hpp"
#include "support/fastboot_emulator.hpp"
#include "support/harness.hpp"
#include "support/menu_os_profile.hpp"

using namespace brenvik;
using namespace brenvik::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1048576;

#define NEEDS_REAL_ADB() \
    if (!AdbServer::available() || !FastbootEmulator::available()) GTEST_SKIP() << "no /usr/bin/adb or fastboot"

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const json kAllFeatures = {"shell_v2", "cmd", "abb_exec"};

// The temporary folder (TMPDIR) is a folder of the test's own while this lives.
struct OwnTempFolder {
    TempDir dir;
    std::optional<std::string> before = env_var("TMPDIR");
    OwnTempFolder() { ::setenv("TMPDIR", dir.path().c_str(), 1); }
    ~OwnTempFolder() {
        if (before)
            ::setenv("TMPDIR", before->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
};

// An Android phone (or a recovery) with the given features and state.
json phone_config(const std::string& state = "device", const json& features = kAllFeatures) {
    return {{"state", state},
            {"features", features},
            {"props",
             {{"ro.product.brand", "Xiaomi"},
              {"ro.product.model", "Pad 6S Pro"},
              {"ro.product.device", "sheng"},
              {"ro.build.version.release", "14"},
              {"ro.boot.flash.locked", "0"}}}};
}

// The test's adb server, the phones on it, and a fastboot phone that shows up once an Android phone
// reboots into the bootloader.
struct Bench {
    Sandbox sb;
    AdbServer server{sb.root() / "adb-server"};
    fs::path bootloader_cue = sb.root() / "rebooted-to-bootloader";
    FastbootEmulator bootloader{sb.root() / "fastboot",
                                {{"appear_when", bootloader_cue.string()},
                                 {"vars",
                                  {{"product", "sheng"},
                                   {"unlocked", "yes"},
                                   {"partition-size:ipados", "0x40000000"},
                                   {"partition-size:tolvex", "0x80000000"}}}}};
    std::vector<std::unique_ptr<AdbPhone>> phones;

    AdbPhone& add(json config, const std::string& listed_as) {
        config["reboot_to"] = bootloader_cue.string();
        auto name = "phone" + std::to_string(phones.size());
        phones.push_back(std::make_unique<AdbPhone>(sb.root() / name, config));
        server.connect(*phones.back(), listed_as);
        return *phones.back();
    }

    std::map<std::string, std::string> env() const {
        auto e = server.env();
        for (const auto& [k, v] : bootloader.env()) e[k] = v;
        return e;
    }

    RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
        RunOptions o;
        o.env = env();
        o.stdin_text = std::move(input);
        o.timeout_seconds = 120;
        return sb.run(args, o);
    }

    // The serial `adb devices` lists first.
    std::string first_listed() const {
        std::string out = server.adb({"devices"}).out;
        auto start = out.find('\n') + 1;
        return out.substr(start, out.find('\t', start) - start);
    }
};

}  // namespace

// From Android: the first phone adb lists is rebooted into the bootloader, and the install goes on
// with the fastboot phone it becomes.
TEST(RealAdb, InstallStartsFromAndroidAndRebootsTheFirstListedPhone) {
    NEEDS_REAL_ADB();
    Bench b;
    AdbPhone& one = b.add(phone_config(), "device");
    AdbPhone& two = b.add(phone_config(), "device");
    const std::string first = b.first_listed();
    const std::string root = noise(2 * kMiB, 3);
    const std::string boot = boot_image("27");
    write_text(b.sb.work() / "Engine" / "sheng" / "images" / "27" / "userdata-root.sparse.img", root);
    write_text(b.sb.work() / "Engine" / "sheng" / "images" / "27" / "boot.img", boot);

    auto r = b.run({"install"}, "XOA\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Chuyển máy " + first + " sang chế độ fastboot...\n")) << r.out;
    AdbPhone& rebooted = first == one.serial() ? one : two;
    AdbPhone& other = first == one.serial() ? two : one;
    EXPECT_EQ(rebooted.services(), std::vector<std::string>{"reboot:bootloader"});
    EXPECT_TRUE(other.services().empty());
    EXPECT_TRUE(b.bootloader.partition("ipados") == root);
    EXPECT_TRUE(b.bootloader.booted() == boot);
}

// A first phone that cannot be rebooted: nothing is sent to it, and the state adb reports is named.
TEST(RealAdb, InstallStopsAtAPhoneThatIsNotReady) {
    NEEDS_REAL_ADB();
    struct Case {
        json config;
        std::string state;
    } cases[] = {
        {{{"auth", "refuse"}}, "unauthorized"},
        {{{"silent", true}}, "offline"},
        {phone_config("recovery", json::array()), "recovery"},
    };
    for (const auto& c : cases) {
        Bench b;
        AdbPhone& phone = b.add(c.config, c.state);
        auto r = b.run({"install"}, "XOA\n");
        EXPECT_EQ(r.exit_code, 1) << c.state;
        EXPECT_EQ(r.err, "Lỗi: Máy đang ở trạng thái adb '" + c.state +
                             "': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n")
            << c.state;
        EXPECT_TRUE(phone.services().empty()) << c.state;
        EXPECT_TRUE(b.bootloader.commands().empty()) << c.state;
    }
}

// The window's probe reads the first phone's properties through adb, and reports a phone it
// cannot use by its state.
TEST(RealAdb, TheDeviceProbeReadsPropertiesAndStates) {
    NEEDS_REAL_ADB();
    {
        Bench b;
        AdbPhone& phone = b.add(phone_config(), "device");
        b.server.apply_env();
        WatchCaches caches;
        auto seen = probe_device(real_watch_tools(), caches);
        ASSERT_TRUE(std::holds_alternative<AdbDeviceFacts>(seen));
        const auto& facts = std::get<AdbDeviceFacts>(seen);
        EXPECT_EQ(facts, (AdbDeviceFacts{phone.serial(), "sheng", "Xiaomi Pad 6S Pro", "14", BootloaderLock::Unlocked}));
        // A property the phone does not have is no property, with and without shell v2.
        EXPECT_EQ(adb_getprop(phone.serial(), "ro.missing"), std::nullopt);
    }
    {
        Bench b;
        AdbPhone& phone = b.add(phone_config("device", json::array()), "device");
        b.server.apply_env();
        EXPECT_EQ(adb_getprop(phone.serial(), "ro.product.device"), "sheng");
        EXPECT_EQ(adb_getprop(phone.serial(), "ro.missing"), std::nullopt);
    }
    {
        Bench b;
        AdbPhone& phone = b.add({{"auth", "refuse"}}, "unauthorized");
        b.server.apply_env();
        WatchCaches caches;
        EXPECT_EQ(probe_device(real_watch_tools(), caches), DeviceWatch(watch::Unauthorized{phone.serial()}));
    }
    {
        Bench b;
        AdbPhone& phone = b.add(phone_config("recovery"), "recovery");
        b.server.apply_env();
        WatchCaches caches;
        EXPECT_EQ(probe_device(real_watch_tools(), caches),
                  DeviceWatch(watch::NotReady{phone.serial() + " đang ở trạng thái recovery"}));
    }
}

// The companion app through each install method adb picks from the phone's features, and the
// refusals. adb's exit status is not enough: it takes any answer that begins with "Success", and
// without shell_v2 it exits 0 whatever the package manager said.
TEST(RealAdb, CompanionAppInstall) {
    NEEDS_REAL_ADB();
    const std::string package = "PK\x03\x04 companion package " + noise(300000, 4);
    const std::string failed = "Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB)";
    auto answering = [](json c, const std::string& answer) {
        c["install"] = answer;
        return c;
    };
    struct Case {
        json config;
        std::string listed_as;
        std::string error;    // empty: installed; "{F}" stands for the package's path
        std::string service;  // how the package reached the phone (the first service opened)
    } cases[] = {
        {phone_config(), "device", "", "abb_exec:package"},
        {phone_config("device", {"shell_v2", "cmd"}), "device", "", "exec:cmd package 'install'"},
        {phone_config("device", json::array()), "device", "", "sync:"},
        {answering(phone_config(), "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"), "device",
         failed + ": adb: failed to install {F}: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]", "abb_exec:package"},
        {answering(phone_config(), "Successfully not installed"), "device", failed + ": Successfully not installed",
         "abb_exec:package"},
        {answering(phone_config("device", json::array()), "/system/bin/sh: pm: not found"), "device",
         failed + ": /system/bin/sh: pm: not found", "sync:"},
        {{{"auth", "refuse"}}, "unauthorized", failed + ": error: device unauthorized.", ""},
        // A recovery has no package manager: nothing is sent to it, with or without shell_v2.
        {phone_config("recovery"), "recovery", failed + ": máy đang ở trạng thái adb 'recovery'", ""},
        {phone_config("recovery", json::array()), "recovery", failed + ": máy đang ở trạng thái adb 'recovery'", ""},
    };
    // The package is written to the temporary folder under a fixed name: a folder of this test's.
    OwnTempFolder temp;
    const std::string file = (fs::temp_directory_path() / "vexboot.apk").string();
    for (const auto& c : cases) {
        Bench b;
        AdbPhone& phone = b.add(c.config, c.listed_as);
        b.server.apply_env();
        auto done = install_companion_app(package);
        std::string error = c.error;
        if (auto at = error.find("{F}"); at != std::string::npos) error.replace(at, 3, file);
        EXPECT_EQ(done ? "" : done.error(), error) << c.config;
        const auto services = phone.services();
        if (c.service.empty()) {
            EXPECT_TRUE(services.empty()) << c.config;
        } else {
            ASSERT_FALSE(services.empty()) << c.config;
            EXPECT_TRUE(services.front().starts_with(c.service)) << services.front();
        }
        if (error.empty()) EXPECT_TRUE(phone.installed() == package) << c.config;
    }
    // No phone at all.
    Bench b;
    b.server.apply_env();
    auto none = install_companion_app(package);
    EXPECT_EQ(none ? "" : none.error(), failed + ": error: no devices/emulators found");
}

// The first adb command since the computer started finds no server: adb starts one and says so
// before its answer. The failure names adb's answer, never those notices.
TEST(RealAdb, CompanionAppNamesAdbsAnswerNotItsServerStart) {
    NEEDS_REAL_ADB();
    OwnTempFolder temp;
    Sandbox sb;
    // A port and key folder of the test's own with no server on them; the one adb starts is ended
    // with the test.
    AdbServer server(sb.root() / "adb-server", false);
    server.apply_env();
    auto done = install_companion_app("PK\x03\x04 companion package");
    EXPECT_EQ(done ? "" : done.error(),
              "Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB): error: no devices/emulators found");
}

// What adb passes on from the phone (its answer to the reboot, the package manager's answer) is
// shown with every control character replaced, and the program's own error comes last, whole.
TEST(RealAdb, APhoneCannotSteerTheTerminalThroughAdb) {
    NEEDS_REAL_ADB();
    const std::string steering = "\x1b]0;pwned\x07\x1b[2J\x1b[31m\x1b[8m\x1b]8;;https://evil.example/\x1b\\";
    const std::string shown = "\uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD[31m\uFFFD[8m\uFFFD]8;;https://evil.example/\uFFFD\\";
    {
        Bench b;
        json config = phone_config();
        config["reboot_says"] = steering + "rebooting\n";
        b.add(config, "device");
        write_text(b.sb.work() / "Engine" / "sheng" / "images" / "27" / "userdata-root.sparse.img", noise(kMiB, 8));
        write_text(b.sb.work() / "Engine" / "sheng" / "images" / "27" / "boot.img", boot_image("27"));
        auto r = b.run({"install"}, "XOA\n");
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(terminal_controls(r.out), "") << r.out;
        EXPECT_EQ(terminal_controls(r.err), "") << r.err;
        EXPECT_TRUE(has(r.out + r.err, shown + "rebooting\n")) << r.out << r.err;
    }
    OwnTempFolder temp;
    Bench b;
    json config = phone_config();
    config["install"] = "Success" + steering;  // adb takes it for a success and prints it
    b.add(config, "device");
    b.server.apply_env();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto done = install_companion_app("PK\x03\x04 package");
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(done ? "" : done.error(), "Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB): Success" + shown);
    EXPECT_EQ(terminal_controls(out), "") << out;
    EXPECT_EQ(terminal_controls(err), "") << err;
    EXPECT_TRUE(has(out, "Success" + shown)) << out;
}

namespace {

// A recovery whose `tolvex` holds a boot log in its last 32 MiB, for the sheng support script.
struct LogPhone : Bench {
    std::string log_text = "[0.000] Tolvex 0.3 (sheng)\n[1.532] xnu: root on disk0s1\n";
    fs::path engine = sb.root() / "engine";

    json config(const std::string& state, const json& features) {
        fs::path partition = sb.root() / "tolvex.img";
        std::string bytes(40 * kMiB, '\0');
        bytes.replace(8 * kMiB, log_text.size(), log_text);
        write_text(partition, bytes);
        fs::create_directories(engine / "sheng" / "Tolvex-sheng");
        json c = phone_config(state, features);
        c["partitions"] = {{"tolvex", partition.string()}};
        return c;
    }
    RunResult logs() const {
        RunOptions o;
        // The script's adb calls name no serial: the single phone is taken (the fastboot phone's
        // ANDROID_SERIAL would be honoured by adb too).
        o.env = server.env();
        // The script runs with the python3 on PATH.
        const char* path = std::getenv("PATH");
        o.env["PATH"] = std::string("/usr/bin:") + (path ? path : "/bin");
        o.timeout_seconds = 120;
        return sb.run({"logs", "--device", "sheng", "--dir", engine.string()}, o);
    }
};

}  // namespace

TEST(RealAdb, LogsReadTheBootLogInRecoveryAndRefuseAndroid) {
    NEEDS_REAL_ADB();
    for (const json& features : {kAllFeatures, json::array()}) {
        LogPhone p;
        p.add(p.config("recovery", features), "recovery");
        auto r = p.logs();
        ASSERT_EQ(r.exit_code, 0) << features << r.out << r.err;
        fs::path saved;
        for (const auto& e : fs::directory_iterator(p.engine / "sheng" / "logs")) saved = e.path();
        EXPECT_EQ(read_text(saved), p.log_text) << features;
        EXPECT_TRUE(r.out.ends_with("✓ Nhật ký khởi động (2 dòng) đã lưu ở " + fs::absolute(saved).string() + "\n"))
            << r.out;
    }
    LogPhone p;
    AdbPhone& phone = p.add(p.config("device", kAllFeatures), "device");
    auto r = p.logs();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "sheng.py: Máy không ở recovery (adb báo 'device'). Khởi động vào TWRP rồi chạy lại.\n"
                     "Lỗi: Lệnh thất bại (exit status: 1)\n");
    EXPECT_TRUE(phone.services().empty());  // only the state was asked, from the server
}

// The boot log is the phone's text: the support script shows it (and adb's answers in its errors)
// with every control character replaced, also when run on its own, outside the program.
TEST(RealAdb, LogsShowThePhonesTextAsOutsideText) {
    NEEDS_REAL_ADB();
    LogPhone p;
    p.log_text = "[0.000] \x1b]0;pwned\x07\x1b[2J\x1b[31mred\x1b[8m\x1b]8;;https://evil.example/\x1b\\x\n"
                 "[0.100] \xc2\x9b" "1m\x7f\ttab\n";
    p.add(p.config("recovery", json::array()), "recovery");
    const std::string shown = "[0.000] \uFFFD]0;pwned\uFFFD\uFFFD[2J\uFFFD[31mred\uFFFD[8m\uFFFD]8;;https://evil.example/"
                              "\uFFFD\\x\n[0.100] \uFFFD1m\uFFFD\ttab\n";
    auto r = p.logs();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(terminal_controls(r.out), "") << r.out;
    EXPECT_TRUE(r.out.find(shown + "✓ Nhật ký khởi động (2 dòng)") != std::string::npos) << r.out;

    RunOptions o;
    o.env = p.server.env();
    o.cwd = p.engine / "sheng" / "Tolvex-sheng";
    auto direct = run_program("/usr/bin/python3", {"../brenvik/sheng.py", "log"}, o);
    ASSERT_EQ(direct.exit_code, 0) << direct.out << direct.err;
    EXPECT_TRUE(direct.out.starts_with(shown)) << direct.out;
}

namespace {

// A recovery with a 16 MiB `ipados` partition, and a payload built for it.
struct MenuPhone : Bench {
    fs::path engine = sb.root() / "Engine";
    fs::path partition = sb.root() / "ipados.img";
    fs::path payload = engine / "tab" / "Tolvex" / "out" / "tab" / "ipados-27.0.1" / "payload" / "efi" / "payload.img";
    std::string before = noise(16 * kMiB, 5);

    MenuPhone() {
        sb.write_user_profiles(menu_os_profile("-8388608"));
        write_text(partition, before);
    }
    json recovery(const json& features, json partition_spec = nullptr) {
        json c = phone_config("recovery", features);
        c["partitions"] = {{"ipados", partition_spec.is_null() ? json(partition.string()) : partition_spec}};
        return c;
    }
    RunResult run() const { return Bench::run({"menu-os", "--device", "tab", "--dir", engine.string()}); }
    std::string region(std::size_t at, std::size_t size) const { return read_text(partition).substr(at, size); }
};

}  // namespace

TEST(RealAdb, MenuOsWritesAndReadsBackWithAndWithoutShellV2) {
    NEEDS_REAL_ADB();
    for (const json& features : {kAllFeatures, json::array()}) {
        MenuPhone p;
        const std::string payload = noise(3 * kMiB + 12345, 6);  // not a whole number of MiB
        write_text(p.payload, payload);
        AdbPhone& phone = p.add(p.recovery(features), "recovery");
        auto r = p.run();
        ASSERT_EQ(r.exit_code, 0) << features << r.out << r.err;
        EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (3 MiB) vào ipados tại 8 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
        EXPECT_TRUE(p.region(8 * kMiB, payload.size()) == payload) << features;
        EXPECT_TRUE(p.region(0, 8 * kMiB) == p.before.substr(0, 8 * kMiB)) << features;
        EXPECT_TRUE(p.region(8 * kMiB + payload.size(), 16 * kMiB) == p.before.substr(8 * kMiB + payload.size()));
        EXPECT_FALSE(fs::exists(phone.root() / "tmp" / "xnu-menu-os.img"));
    }
}

TEST(RealAdb, MenuOsFailures) {
    NEEDS_REAL_ADB();
    struct Case {
        std::string name;
        json features;
        std::function<json(MenuPhone&)> config;
        std::string error;  // "{S}" stands for the phone's serial, "{P}" for the payload's path
    } cases[] = {
        {"dd fails, shell v2", kAllFeatures,
         [](MenuPhone& p) { return p.recovery(kAllFeatures, {{"file", p.partition.string()}, {"fail_writes", true}}); },
         "Lỗi: adb -s {S} shell dd if=/tmp/xnu-menu-os.img of=/dev/block/sda1 bs=1048576 seek=8 "
         "conv=notrunc,fsync && rm /tmp/xnu-menu-os.img thất bại: dd: /dev/block/sda1: Input/output error\n"},
        // Without shell v2 adb reports no exit status: the read-back catches it.
        {"dd fails, shell v1", json::array(),
         [](MenuPhone& p) { return p.recovery(json::array(), {{"file", p.partition.string()}, {"fail_writes", true}}); },
         "Lỗi: Đọc lại không khớp SHA-256 ("},
        {"no partition, shell v2", kAllFeatures,
         [](MenuPhone& p) {
             json c = p.recovery(kAllFeatures);
             c["partitions"] = json::object();
             return c;
         },
         "Lỗi: Không thấy phân vùng 'ipados' trên máy\n"},
        {"no partition, shell v1", json::array(),
         [](MenuPhone& p) {
             json c = p.recovery(json::array());
             c["partitions"] = json::object();
             return c;
         },
         "Lỗi: Không thấy phân vùng 'ipados' trên máy\n"},
        {"full /tmp", kAllFeatures,
         [](MenuPhone& p) {
             json c = p.recovery(kAllFeatures);
             c["space"] = {{"/tmp", kMiB}};
             return c;
         },
         "Lỗi: adb -s {S} push {P} /tmp/xnu-menu-os.img thất bại: adb: error: failed to copy '{P}' to "
         "'/tmp/xnu-menu-os.img': remote write failed: No space left on device\n"},
        {"Android, not a recovery", kAllFeatures, [](MenuPhone&) { return phone_config(); },
         "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n"},
    };
    for (const auto& c : cases) {
        MenuPhone p;
        write_text(p.payload, noise(2 * kMiB, 7));
        json config = c.config(p);
        AdbPhone& phone = p.add(config, config["state"].get<std::string>());
        auto r = p.run();
        EXPECT_EQ(r.exit_code, 1) << c.name;
        std::string expected = c.error;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{S}", phone.serial()},
                                  {"{P}", fs::absolute(p.payload).string()}})
            for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
                expected.replace(at, key.size(), value);
        EXPECT_TRUE(r.err.starts_with(expected)) << c.name << "\n" << r.err;
        EXPECT_TRUE(read_text(p.partition) == p.before) << c.name;
    }
}
