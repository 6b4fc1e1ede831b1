// The whole journey of a build, each step finding what the one before made: `setup` and `build`
// from the built-in device's sources (local stand-ins that write the real build output layout),
// `release` of that build, `pull` of it from a loopback server into another engine folder, and
// `install` from there onto an emulated phone that starts in Android (real adb and fastboot).
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/adb_emulator.hpp"
#include "support/fastboot_emulator.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/source_repos.hpp"

using namespace brenvik::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of the one file called `name` below `root`, wherever the build put it.
std::string built_file(const fs::path& root, const std::string& name) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() == name) found.push_back(e.path());
    if (found.size() != 1) throw std::runtime_error(std::to_string(found.size()) + " files called " + name);
    return read_text(found.front());
}

}  // namespace

TEST(Journey, SetupBuildReleasePullInstall) {
    if (!AdbServer::available() || !FastbootEmulator::available()) GTEST_SKIP() << "no /usr/bin/adb or fastboot";
    SourceFixture f;

    RunResult setup = f.run({"setup", "--device", "sheng"});
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    RunResult build = f.run({"build", "--device", "sheng", "--root"});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;

    // release takes the build folder as the build of OS 27, with its boot and root images.
    RunResult release = f.run({"release", "--device", "sheng"});
    ASSERT_EQ(release.exit_code, 0) << release.out << release.err;
    EXPECT_FALSE(has(release.out, "Bỏ qua")) << release.out;
    EXPECT_TRUE(has(release.out, "✓ ipados-27.0.1 (27): 2 file, 0.00 GB\n")) << release.out;
    const fs::path built = f.dev / "Tolvex" / "out";
    const std::string boot = built_file(built, "boot.img");
    const std::string root = built_file(built, "userdata-root.sparse.img");
    const std::string raw_root = built_file(built, "userdata-root.img");
    const fs::path published = f.dev / "release" / "sheng";
    EXPECT_TRUE(read_text(published / "ipados-27.0.1" / "boot.img") == boot);
    EXPECT_TRUE(read_text(published / "ipados-27.0.1" / "userdata-root.sparse.img") == root);

    // The release folder copied to the server as the device's folder; pulled into another engine.
    LoopbackServer server(f.dev / "release");
    const fs::path other = f.box.root() / "other-engine";
    RunOptions plain;
    RunResult pull = f.box.run({"pull", "--device", "sheng", "--server", server.base(), "--dir", other.string()}, plain);
    ASSERT_EQ(pull.exit_code, 0) << pull.out << pull.err;
    const fs::path images = other / "sheng" / "images" / "ipados-27.0.1";
    EXPECT_TRUE(has(pull.out, "✓ boot.img đúng SHA-256\n")) << pull.out;
    EXPECT_TRUE(has(pull.out, "✓ userdata-root.sparse.img đúng SHA-256\n")) << pull.out;
    EXPECT_TRUE(read_text(images / "boot.img") == boot);
    EXPECT_TRUE(read_text(images / "userdata-root.sparse.img") == root);

    // A phone in Android: install reboots it into the bootloader, writes the pulled root image to
    // the partition of OS 27 and boots the pulled boot image.
    AdbServer adb(f.box.root() / "adb-server");
    const fs::path cue = f.box.root() / "rebooted-to-bootloader";
    FastbootEmulator bootloader(f.box.root() / "fastboot", {{"appear_when", cue.string()},
                                                            {"vars",
                                                             {{"product", "sheng"},
                                                              {"unlocked", "yes"},
                                                              {"partition-size:ipados", "0x40000000"},
                                                              {"partition-size:tolvex", "0x80000000"}}}});
    AdbPhone phone(f.box.root() / "phone", {{"state", "device"},
                                            {"reboot_to", cue.string()},
                                            {"props", {{"ro.product.device", "sheng"}, {"ro.boot.flash.locked", "0"}}}});
    adb.connect(phone, "device");
    RunOptions device;
    device.env = adb.env();
    for (const auto& [k, v] : bootloader.env()) device.env[k] = v;
    device.stdin_text = "XOA\n";
    RunResult install = f.box.run({"install", "--dir", other.string()}, device);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_TRUE(has(install.out, "Máy: Xiaomi Pad 6S Pro 12.4 | boot: " + (images / "boot.img").string() + "\n"))
        << install.out;
    EXPECT_TRUE(has(install.out, "!!! Sắp GHI ĐÈ phân vùng 'ipados'")) << install.out;
    EXPECT_EQ(phone.services(), std::vector<std::string>{"reboot:bootloader"});
    EXPECT_TRUE(bootloader.partition("ipados") == raw_root) << "the written partition differs from the built image";
    EXPECT_TRUE(bootloader.booted() == boot) << "the booted image differs from the built one";
}
