// The built-in device's support script as the program carries it, run with the real python3 and,
// for the root image, the real img2simg.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/assets.hpp"
#include "platform/process.hpp"

#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"

namespace fs = std::filesystem;
using namespace brenvik;
using namespace brenvik::test;

namespace {

void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// An Android boot image, header version 4: one 4096-byte header page, then kernel and ramdisk
// each padded to whole pages.
std::string boot_image_v4(std::size_t kernel, std::size_t ramdisk) {
    std::string b(4096, '\0');
    std::memcpy(b.data(), "ANDROID!", 8);
    put32(b, 8, static_cast<std::uint32_t>(kernel));
    put32(b, 12, static_cast<std::uint32_t>(ramdisk));
    put32(b, 20, 1584);
    put32(b, 40, 4);
    auto pad = [](std::size_t n) { return (n + 4095) / 4096 * 4096; };
    b += std::string(pad(kernel), 'K');
    b += std::string(pad(ramdisk), 'R');
    return b;
}

// The interpreter itself rather than a launcher in front of it: quicker, and independent of the
// PATH a test hands the script.
std::string python() {
    static const std::string exe = [] {
        ProcessSpec spec{"python3", {"-c", "import sys; print(sys.executable)"}, {}, {}};
        auto r = run_captured(spec);
        if (!r || !r->status.success()) throw std::runtime_error("python3 is needed");
        return r->out.substr(0, r->out.find('\n'));
    }();
    return exe;
}

struct Layout {
    TempDir s;
    fs::path script, tolvex, out;
    Layout() {
        // As the build lays it out: the script in brenvik/, run from the Tolvex checkout.
        script = s.path() / "brenvik" / "sheng.py";
        write_text(script, std::string(asset("helpers/sheng/sheng.py")));
        tolvex = s.path() / "Tolvex";
        out = tolvex / "out" / "sheng";
        fs::create_directories(tolvex);
    }
    CapturedOutput run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
        ProcessSpec spec;
        spec.program = python();
        spec.args = {script.string()};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.cwd = tolvex;
        spec.env = std::move(env);
        auto r = run_captured(spec);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
};

}  // namespace

TEST(ShengScript, BootimgChecksAndPlacesTheImage) {
    SKIP_ON_WINDOWS("the script runs under python3, a Linux program Wine cannot start");
    Layout l;
    auto no_out = l.run({"bootimg"});
    EXPECT_EQ(no_out.status.code, 1);
    EXPECT_EQ(no_out.err, "sheng.py: Chưa có thư mục build " + l.out.string() +
                              ": bước build của dự án chưa chạy xong?\n");

    fs::create_directories(l.out / "27" / "release");
    auto none = l.run({"bootimg"});
    EXPECT_EQ(none.status.code, 1);
    EXPECT_EQ(none.err, "sheng.py: Không thấy boot-sheng.img trong " + l.out.string() + "\n");

    const fs::path built = l.out / "27" / "release" / "boot-sheng.img";
    write_text(built, "not a boot image at all, just text");
    auto bad = l.run({"bootimg"});
    EXPECT_EQ(bad.status.code, 1);
    EXPECT_EQ(bad.err, "sheng.py: " + built.string() + " không phải ảnh boot Android (thiếu chữ ký ANDROID!)\n");

    std::string image = boot_image_v4(10000, 5000);
    write_text(built, image.substr(0, 4096 + 4096));  // cut inside the kernel
    auto cut = l.run({"bootimg"});
    EXPECT_EQ(cut.status.code, 1);
    EXPECT_NE(cut.err.find("file bị cắt?"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(l.out / "27" / "release" / "boot.img"));

    write_text(built, image);
    auto ok = l.run({"bootimg"});
    EXPECT_EQ(ok.status.code, 0) << ok.err;
    EXPECT_TRUE(ok.out.starts_with("✓ boot.img: header v4, kernel 10000 byte, ramdisk 5000 byte")) << ok.out;
    EXPECT_EQ(read_text(l.out / "27" / "release" / "boot.img"), image);
}

TEST(ShengScript, RootMakesTheSparseImageWithImg2simg) {
    SKIP_ON_WINDOWS("the script runs under python3, a Linux program Wine cannot start");
    Layout l;
    fs::create_directories(l.out / "macos-27" / "release");
    auto none = l.run({"root"});
    EXPECT_EQ(none.status.code, 1);
    EXPECT_EQ(none.err, "sheng.py: Không thấy userdata-root.img trong " + l.out.string() + "\n");

    // A raw image with data in some blocks and holes elsewhere, as a file system image has.
    std::string raw(8 << 20, '\0');
    for (std::size_t i = 0; i < 4096; ++i) raw[i] = static_cast<char>(i * 7);
    for (std::size_t i = 5 << 20; i < (5 << 20) + 8192; ++i) raw[i] = 'x';
    const fs::path raw_path = l.out / "macos-27" / "release" / "userdata-root.img";
    write_text(raw_path, raw);

    // Without img2simg on the search path the script says what to install.
    auto missing = l.run({"root"}, {{"PATH", (l.s.path() / "empty-bin").string()}});
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_NE(missing.err.find("Không thấy img2simg. Cài gói android-sdk-libsparse-utils"), std::string::npos)
        << missing.err;

    auto ok = l.run({"root"});
    ASSERT_EQ(ok.status.code, 0) << ok.err;
    const fs::path sparse = l.out / "macos-27" / "release" / "userdata-root.sparse.img";
    std::string bytes = read_text(sparse);
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x3a\xff\x26\xed", 4));
    EXPECT_LT(bytes.size(), raw.size());
    EXPECT_FALSE(fs::exists(sparse.string() + ".part"));

    // The sparse image expands back to the raw one.
    ProcessSpec back{"simg2img", {sparse.string(), (l.s.path() / "back.img").string()}, {}, {}};
    auto r = run_captured(back);
    ASSERT_TRUE(r && r->status.success());
    EXPECT_EQ(read_text(l.s.path() / "back.img"), raw);
}
