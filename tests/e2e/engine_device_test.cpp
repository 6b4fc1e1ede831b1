// The two engine commands that reach the device outside fastboot: `logs` (the profile's log step,
// here the real sheng support script reading the fake recovery through the fake adb) and
// `android-app`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/android_app.hpp"
#include "platform/assets.hpp"
#include "support/harness.hpp"

namespace fs = std::filesystem;
using namespace brenvik::test;

namespace {

std::string python_dir() {
    RunResult py = run_program("python3", {"-c", "import os, sys; print(os.path.dirname(sys.executable))"}, {});
    return py.out.substr(0, py.out.find('\n'));
}

// A fake tablet in recovery whose `tolvex` partition holds a boot log in its last 32 MiB.
struct RecoveryFixture {
    Sandbox box;
    fs::path engine, state, partition;
    RunOptions options;
    std::string log_text = "[0.000] Tolvex 0.3 (sheng)\n[0.120] UFS: 4 LUNs\n[1.532] xnu: root on disk0s1\n";

    explicit RecoveryFixture(const std::string& adb_state = "recovery", const std::string& block = "sda1") {
        engine = box.root() / "engine";
        state = box.root() / "android.json";
        partition = box.root() / "tolvex.img";
        // 40 MiB: 8 MiB of root file system, then the log region with the text at its start.
        std::string bytes(40u << 20, '\0');
        std::fill(bytes.begin(), bytes.begin() + 4096, 'F');
        bytes.replace(8u << 20, log_text.size(), log_text);
        write_text(partition, bytes);
        write_text(state, R"({"adb": {"devices": [{"serial": "R1", "state": ")" + adb_state +
                              R"("}], "partitions": {"tolvex": {"file": ")" + partition.string() +
                              R"(", "block": ")" + block + R"("}}}})");
        const char* path = std::getenv("PATH");
        options.env = {{"XNU_ADB", (support_dir() / "fake_adb").string()},
                       {"FAKE_ANDROID_STATE", state.string()},
                       {"PATH", python_dir() + ":" + (path ? path : "/usr/bin:/bin")}};
        fs::create_directories(engine / "sheng" / "Tolvex-sheng");
    }

    RunResult run(std::vector<std::string> args) const {
        args.insert(args.end(), {"--dir", engine.string()});
        return box.run(args, options);
    }
};

}  // namespace

TEST(EngineLogs, ReadsTheBootLogThroughRecovery) {
    RecoveryFixture f;
    RunResult r = f.run({"logs", "--device", "sheng"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path logs = f.engine / "sheng" / "logs";
    ASSERT_TRUE(fs::is_directory(logs));
    fs::path saved;
    for (const auto& e : fs::directory_iterator(logs)) saved = e.path();
    EXPECT_TRUE(saved.filename().string().starts_with("boot-")) << saved;
    EXPECT_EQ(read_text(saved), f.log_text);
    // The support files were written first (the step runs the script from there).
    EXPECT_TRUE(fs::exists(f.engine / "sheng" / "brenvik" / "sheng.py"));
    EXPECT_TRUE(r.out.starts_with("✓ đã áp bản vá patches/Tolvex-sheng.patch\n"
                                  "» (Tolvex-sheng) python3 ../brenvik/sheng.py log\n" +
                                  f.log_text))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("✓ Nhật ký khởi động (3 dòng) đã lưu ở " + fs::absolute(saved).string() + "\n"))
        << r.out;
    // Only reads: the partition is unchanged.
    EXPECT_EQ(read_text(f.partition).substr(8u << 20, f.log_text.size()), f.log_text);
}

TEST(EngineLogs, ScriptFailureFailsTheStep) {
    struct Case {
        const char* state;
        const char* block;
        std::string message;
    };
    const Case cases[] = {
        {"device", "sda1", "Máy không ở recovery (adb báo 'device'). Khởi động vào TWRP rồi chạy lại."},
        // The block path the tablet reports goes back into its shell: anything but a plain
        // device path is refused before it gets there.
        {"recovery", "sda1;reboot", "Máy báo đường dẫn phân vùng tolvex lạ: '/dev/block/sda1;reboot'"},
    };
    for (const auto& c : cases) {
        RecoveryFixture f(c.state, c.block);
        RunResult r = f.run({"logs", "--device", "sheng"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "sheng.py: " + c.message + "\nLỗi: Lệnh thất bại (exit status: 1)\n");
        EXPECT_FALSE(fs::exists(f.engine / "sheng" / "logs"));
        EXPECT_EQ(read_text(f.state.string() + ".log").find("reboot"), std::string::npos);
    }
}

TEST(EngineLogs, ScriptNamesWhatItCouldNotWrite) {
    RecoveryFixture f;
    const fs::path script = f.box.root() / "sheng.py";
    write_text(script, std::string(brenvik::asset("helpers/sheng/sheng.py")));
    const fs::path blocker = f.box.root() / "not-a-folder";
    write_text(blocker, "x");
    RunOptions options = f.options;
    RunResult r = run_program("python3", {script.string(), "log", "--save", (blocker / "logs").string()}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "sheng.py: " + (blocker / "logs").string() + ": Not a directory\n");
}

TEST(EngineLogs, ProfileWithoutALogStepWritesNothing) {
    Sandbox box;
    box.write_user_profiles(R"toml(
[[device]]
id = "sheng"
name = "Không có nhật ký"
soc = "X"
fastboot_products = ["sheng"]
root_partition = "r"
boot_image = "boot.img"
root_image = "root.img"
default_os = "a"
os = ["a"]
repos = []
[device.build]
cwd = "."
cmd = ["true"]
)toml");
    const fs::path engine = box.root() / "engine";
    RunResult r = box.run({"logs", "--device", "sheng", "--dir", engine.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: sheng chưa có cách đọc nhật ký\n");
    EXPECT_FALSE(fs::exists(engine));
}

TEST(EngineAndroidApp, BuildWithoutThePackageSaysSo) {
    Sandbox box;
    RunResult r = box.run({"android-app"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Lỗi: Bản brenvik này không mang theo app Vexboot: khi build chưa đặt BRENVIK_APK trỏ tới file .apk "
              "của app.\n");
}

namespace {

// Sets variables for one test and puts the old values back.
struct EnvScope {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvScope() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
};

}  // namespace

TEST(EngineAndroidApp, InstallsThePackageWithAdb) {
    TempDir dir;
    EnvScope env;
    env.set("TMPDIR", dir.path().string());
    env.set("XNU_ADB", (support_dir() / "fake_adb").string());
    env.set("FAKE_ANDROID_STATE", (dir / "android.json").string());
    write_text(dir / "android.json", R"({"adb": {"devices": [{"serial": "A1", "state": "device"}]}})");
    const fs::path apk = dir.path() / "vexboot.apk";
    // Someone planted a link at the fixed name: it is replaced, and its target keeps its bytes.
    const fs::path planted = dir.path() / "planted";
    write_text(planted, "an older file");
    fs::create_symlink(planted, apk);

    testing::internal::CaptureStdout();
    auto ok = brenvik::install_companion_app("PK\x03\x04 package bytes");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_text(apk), "PK\x03\x04 package bytes");
    EXPECT_FALSE(fs::is_symlink(apk));
    EXPECT_EQ(read_text(planted), "an older file");
    EXPECT_TRUE(out.ends_with("Đã cài Vexboot. Mở Magisk → Superuser → + → chọn Vexboot để cấp quyền root.\n"))
        << out;
    // The phone's state first: only Android has the package manager.
    EXPECT_EQ(read_text(dir / "android.json.log"),
              "[\"adb\", \"get-state\"]\n[\"adb\", \"install\", \"-r\", \"" + apk.string() + "\"]\n");

    // No device: adb says why, and nothing is installed; the package stays in the temporary folder.
    write_text(dir / "android.json", R"({"adb": {"devices": []}})");
    testing::internal::CaptureStdout();
    auto none = brenvik::install_companion_app("again");
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Cài app thất bại (máy cần ở Android, bật gỡ lỗi USB): error: no devices/emulators found");
    EXPECT_EQ(read_text(apk), "again");

    // adb that cannot be started: the system's own text.
    env.set("XNU_ADB", (dir / "no-adb").string());
    auto missing = brenvik::install_companion_app("x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}
