// `brenvik boot-menu` end to end on real FAT payload images, edited with the real mtools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "engine/menu_assets.hpp"
#include "engine/mtools.hpp"
#include "platform/output_file.hpp"
#include "platform/process.hpp"
#include "platform/run_lock.hpp"
#include "platform/sha256.hpp"
#include "support/harness.hpp"
#include "support/terminal.hpp"

using namespace brenvik;
using namespace brenvik::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kProfile = R"([[device]]
id = "tab"
name = "Test Tab"
soc = "X1"
fastboot_products = ["tab"]
root_partition = "tolvex"
boot_image = "boot.img"
root_image = "root.img"
default_os = "macos-27"
os = ["27", "macos-27"]
os_names = { "27" = "iPadOS 27.0.1", "macos-27" = "macOS 27.3" }
repos = []
build = { cwd = ".", cmd = ["true"] }
bootimg = { cwd = ".", cmd = ["sh", "-c", "printf '%s' \"$1\" > packed.txt", "sh", "{os}"] }

[device.menu]
timeout = -1
theme = "brenvik"
hide = ["install"]
[device.menu.rename]
xnu = "{os}"
shutdown = "Tắt máy"
[device.menu.icon]
xnu = "macos"
[[device.menu.extra]]
from = "shutdown"
id = "fastboot"
title = "Fastboot"
action = "bootloader"
[[device.menu.system]]
id = "ipados"
title = "iPadOS"
os = "27"
partition = "ipados"
offset = -1073741824
)";

// The menu as a macOS build leaves it: its own layout, comments and blank lines.
const std::string kMacMenu = R"(# menu made by the build
[boot]
timeout = 3
default = "xnu"

[[entry]]
id = "xnu"
type = "xnu"
title = "macOS"
path = "\\EFI\\Tolvex\\kernel"
args = "-v serial=3"
dtb = "sheng.dtb"

[[entry]]
id = "install"
type = "xnu"
title = "Install"
args = "-v install=1"
confirm = "Erase Data?"

[[entry]]
id = "reset"
type = "action"
title = "Android"
action = "reset"

[[entry]]
id = "shutdown"
type = "action"
title = "Power off"
action = "shutdown"
)";

const std::string kIpadMenu = R"([[entry]]
id = "xnu"
type = "xnu"
title = "iPadOS"
path = "ipad-kernel"
initrd = "ramdisk.img"
args = "-v ipad=1"
dtb = "ipad.dtb"
)";

const std::string kExpectedMenu = R"(# brenvik boot-menu
[[block_slice]]
length = 8388608
name = "ipados"
offset = -1073741824
partition = "ipados"
[boot]
default = "xnu"
timeout = -1
[[entry]]
args = "-v serial=3"
dtb = "sheng.dtb"
icon = "EFI/Tolvex/icons/macos.bmp"
id = "xnu"
path = "\\EFI\\Tolvex\\kernel"
title = "macOS 27.3"
type = "xnu"
[[entry]]
args = "-v install=1"
confirm = "Erase Data?"
enabled = false
id = "install"
title = "Install"
type = "xnu"
[[entry]]
args = "-v ipad=1"
dtb = "ipad.dtb"
id = "ipados"
initrd = "ramdisk.img"
path = "ipad-kernel"
title = "iPadOS"
type = "xnu"
volume = "ipados"
[[entry]]
action = "reset"
id = "reset"
title = "Android"
type = "action"
[[entry]]
action = "shutdown"
id = "shutdown"
title = "Tắt máy"
type = "action"
[[entry]]
action = "bootloader"
id = "fastboot"
title = "Fastboot"
type = "action"
[ui]
theme = "brenvik"
)";

std::string must(std::expected<std::string, std::string> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::string();
}

// An 8 MiB FAT image holding EFI/Tolvex/tolvex.toml (and EFI/Tolvex/icons).
void make_payload(const fs::path& image, const std::string& menu) {
    fs::create_directories(image.parent_path());
    const std::string img = image.string();
    must(run_mtools({"mformat", "-C", "-T", "16384", "-h", "2", "-s", "32", "-i", img, "::"}));
    must(run_mtools({"mmd", "-i", img, "::/EFI"}));
    must(run_mtools({"mmd", "-i", img, "::/EFI/Tolvex"}));
    must(run_mtools({"mmd", "-i", img, "::/EFI/Tolvex/icons"}));
    fs::path local = image.parent_path() / "menu-source.toml";
    write_text(local, menu);
    must(run_mtools({"mcopy", "-o", "-i", img, local.string(), "::/EFI/Tolvex/tolvex.toml"}));
    fs::remove(local);
}

// A file of EFI/Tolvex, copied out byte for byte.
std::string image_file(const fs::path& image, const std::string& name) {
    fs::path local = image.parent_path() / "copied-out";
    fs::remove(local);
    must(run_mtools({"mcopy", "-i", image.string(), "::/EFI/Tolvex/" + name, local.string()}));
    std::string bytes = read_text(local);
    fs::remove(local);
    return bytes;
}

struct Workspace {
    Sandbox sb;
    fs::path engine = sb.root() / "Engine";
    fs::path out = engine / "tab" / "Tolvex" / "out" / "tab";
    fs::path mac = out / "macos-27.3" / "payload" / "efi" / "payload.img";
    fs::path ipad = out / "ipados-27.0.1" / "payload" / "efi" / "payload.img";

    Workspace(const std::string& profile = kProfile) {
        sb.write_user_profiles(profile);
        make_payload(mac, kMacMenu);
        make_payload(ipad, kIpadMenu);
        // The macOS payload is the newest: the one boot-menu picks by itself.
        fs::last_write_time(ipad, fs::last_write_time(mac) - std::chrono::hours(1));
    }
    RunResult run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"boot-menu", "--device", "tab", "--dir", engine.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return sb.run(args);
    }
    std::string digest(const fs::path& p) const { return sha256_file(p).value_or("?"); }
};

}  // namespace

TEST(BootMenu, EditsThePayloadMenuAndRepacks) {
    Workspace ws;
    auto r = ws.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
    EXPECT_EQ(read_text(ws.mac.parent_path() / "tolvex.menu.toml"), kExpectedMenu);
    EXPECT_EQ(read_text(ws.mac.parent_path() / "tolvex.orig.toml"), kMacMenu);
    for (const auto& row : menu_assets()) {
        EXPECT_TRUE(image_file(ws.mac, std::string(row.name)) == row.bytes) << row.name;
        EXPECT_TRUE(read_text(ws.mac.parent_path() / menu_asset_local_name(row.name)) == row.bytes) << row.name;
    }
    auto icons = must(run_mtools({"mdir", "-b", "-i", ws.mac.string(), "::/EFI/Tolvex/icons"}));
    EXPECT_NE(icons.find("macos.bmp"), std::string::npos) << icons;
    EXPECT_NE(icons.find("hyperos.bmp"), std::string::npos) << icons;
    EXPECT_NE(icons.find("ipados.bmp"), std::string::npos) << icons;

    // The bootimg step ran in the device folder with the OS folder name for {os}.
    EXPECT_EQ(read_text(ws.engine / "tab" / "packed.txt"), "macos-27.3");

    const std::string listing = "Menu: thêm iPadOS từ ipados-27.0.1 (vùng 8388608 byte của phân vùng 'ipados' tại "
                                "-1073741824)\nMenu mới trong " +
                                ws.mac.string() +
                                ":\n  - macOS 27.3\n  (ẩn) Install\n  - iPadOS\n  - Android\n  - Tắt máy\n  - Fastboot\n";
    EXPECT_TRUE(r.out.starts_with(listing)) << r.out;
    EXPECT_TRUE(r.out.ends_with("Xong. Khởi động thử: brenvik choose --device tab\n")) << r.out;
    // The other build's payload is only read.
    EXPECT_EQ(image_file(ws.ipad, "tolvex.toml"), kIpadMenu);

    // A second run starts again from the saved untouched menu and gives the same menu.
    auto again = ws.run();
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
    EXPECT_EQ(read_text(ws.mac.parent_path() / "tolvex.orig.toml"), kMacMenu);
    EXPECT_EQ(again.out, r.out);
}

// A run stopped by force leaves its temporaries beside the files it keeps in the payload folder
// and the device folder; the next run over that payload removes them, and only them.
TEST(BootMenu, ARunRemovesWhatAStoppedRunLeft) {
    Workspace ws;
    const fs::path folder = ws.mac.parent_path();
    std::vector<fs::path> left;
    for (const fs::path& file : {folder / "tolvex.orig.toml", folder / "tolvex.menu.toml",
                                 folder / "icons-macos.bmp", ws.engine / "tab" / "seed.txt"}) {
        left.push_back(temporary_beside(file, ".tmp"));
        write_text(left.back(), "part of a file");
    }
    // boot-menu writes the image itself only through mtools, never under a temporary name.
    const fs::path not_ours = temporary_beside(ws.mac, ".tmp");
    write_text(not_ours, "someone else's");
    auto r = ws.run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(not_ours));
}

TEST(BootMenu, PayloadOfTheCardsOwnOsGetsNoCardAndMenuFileReplacesTheProfiles) {
    Workspace ws;
    TempDir d;
    // Keys at top level; no theme, so plain titles only.
    write_text(d / "menu.toml", "default = \"reset\"\n[rename]\nxnu = \"Boot {os}\"\n[[system]]\nid = \"ipados\"\n"
                                "title = \"iPadOS\"\nos = \"27\"\npartition = \"ipados\"\noffset = 0\n");
    auto r = ws.run({"--image", ws.ipad.string(), "--menu", (d / "menu.toml").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(image_file(ws.ipad, "tolvex.toml"), R"(# brenvik boot-menu
[boot]
default = "reset"
[[entry]]
args = "-v ipad=1"
dtb = "ipad.dtb"
id = "xnu"
initrd = "ramdisk.img"
path = "ipad-kernel"
title = "Boot iPadOS 27.0.1"
type = "xnu"
)");
    EXPECT_EQ(r.out.find("Menu: thêm"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(ws.engine / "tab" / "packed.txt"), "ipados-27.0.1");
}

TEST(BootMenu, ListingMarksOnlyABooleanFalseAsHidden) {
    Workspace ws;
    // A menu whose entries are not all well-formed tables: an integer `enabled`, a title that is
    // not a string, an element that is not a table. The mixed array stays inline when written.
    make_payload(ws.mac, "entry = [{ id = \"a\", title = \"A\", enabled = 0 }, { id = \"b\", title = \"B\", "
                         "enabled = false }, { id = \"c\", title = 5 }, \"loose\", { id = \"d\", enabled = true }]\n");
    TempDir d;
    write_text(d / "menu.toml", "");
    auto r = ws.run({"--image", ws.mac.string(), "--menu", (d / "menu.toml").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Menu mới trong " + ws.mac.string() + ":\n  - A\n  (ẩn) B\n  - ?\n  - ?\n  - ?\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(image_file(ws.mac, "tolvex.toml"),
              "# brenvik boot-menu\nentry = [{ enabled = 0, id = \"a\", title = \"A\" }, { enabled = false, id = \"b\", "
              "title = \"B\" }, { id = \"c\", title = 5 }, \"loose\", { enabled = true, id = \"d\" }]\n");
}

TEST(BootMenu, FailuresBeforeTheImageChangesLeaveItUntouched) {
    struct Case {
        const char* name;
        std::string menu;  // --menu file text
        std::string error;
    };
    const std::string entries = "(các mục: xnu, install, reset, shutdown)";
    Case cases[] = {
        {"unknown hide id", "hide = [\"xnu\", \"gone\"]\n", "Menu không có mục 'gone' " + entries},
        {"accents without the theme", "theme = \"plain\"\n[rename]\nreset = \"Khởi động lại\"\n",
         "Tên mục 'Khởi động lại' có ký tự ngoài ASCII; chỉ theme brenvik hiển thị được chữ có dấu"},
        {"extra id taken", "[[extra]]\nfrom = \"xnu\"\nid = \"reset\"\ntitle = \"x\"\n", "Mục 'reset' đã có trong menu"},
        {"card without a build", "[[system]]\nid = \"s\"\ntitle = \"S\"\nos = \"17\"\npartition = \"p\"\noffset = 0\n",
         "Chưa có bản build 17 để đưa vào menu; build trước"},
    };
    for (const auto& c : cases) {
        Workspace ws;
        TempDir d;
        write_text(d / "menu.toml", c.menu);
        std::string before = ws.digest(ws.mac);
        auto r = ws.run({"--menu", (d / "menu.toml").string()});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, "Lỗi: " + c.error + "\n") << c.name;
        EXPECT_EQ(ws.digest(ws.mac), before) << c.name;
        EXPECT_FALSE(fs::exists(ws.mac.parent_path() / "tolvex.menu.toml")) << c.name;
        EXPECT_FALSE(fs::exists(ws.engine / "tab" / "packed.txt")) << c.name;
    }
}

TEST(BootMenu, MenuFileAndPayloadErrors) {
    Workspace ws;
    TempDir d;
    auto missing = ws.run({"--menu", (d / "none.toml").string()});
    EXPECT_EQ(missing.err, "Lỗi: Không đọc được " + (d / "none.toml").string() + ": No such file or directory\n");

    // A menu file is read as text: bytes that are not UTF-8 are a read failure, not a TOML error.
    write_text(d / "latin1.toml", "theme = \"\xe9\"\n");
    auto latin1 = ws.run({"--menu", (d / "latin1.toml").string()});
    EXPECT_EQ(latin1.err,
              "Lỗi: Không đọc được " + (d / "latin1.toml").string() + ": stream did not contain valid UTF-8\n");

    write_text(d / "bad.toml", "[menu]\ntimeout = 1\n");
    auto bad = ws.run({"--menu", (d / "bad.toml").string()});
    EXPECT_TRUE(bad.err.starts_with("Lỗi: " + (d / "bad.toml").string() + " lỗi: TOML parse error at line 1")) << bad.err;
    EXPECT_NE(bad.err.find("unknown field `menu`"), std::string::npos) << bad.err;

    auto no_image = ws.run({"--image", (d / "x.img").string()});
    EXPECT_EQ(no_image.err, "Lỗi: Không thấy file " + (d / "x.img").string() + "\n");

    write_text(d / "payload.img", "not FAT");
    auto shallow = ws.run({"--image", (d / "payload.img").string()});
    EXPECT_EQ(shallow.err, "Lỗi: Không đoán được hệ điều hành từ đường dẫn payload.img\n");

    // An OS folder name with shell syntax would reach the bootimg step's shell script as {os}.
    for (std::string name : {"os;touch pwned", "os $(touch pwned)", "os`touch pwned`", "os|x", "a\nb"}) {
        fs::create_directories(d / name / "a" / "b");
        write_text(d / name / "a" / "b" / "payload.img", "not FAT");
        auto unsafe = ws.run({"--image", (d / name / "a" / "b" / "payload.img").string()});
        EXPECT_EQ(unsafe.err, "Lỗi: Không đoán được hệ điều hành từ đường dẫn payload.img\n") << name;
    }

    fs::create_directories(d / "os" / "a" / "b");
    write_text(d / "os" / "a" / "b" / "payload.img", "not FAT");
    auto not_fat = ws.run({"--image", (d / "os" / "a" / "b" / "payload.img").string()});
    EXPECT_EQ(not_fat.exit_code, 1);
    EXPECT_TRUE(not_fat.err.starts_with("Lỗi: mtype -i " + (d / "os" / "a" / "b" / "payload.img").string() +
                                        " ::/EFI/Tolvex/tolvex.toml thất bại: "))
        << not_fat.err;

    auto no_payload = ws.sb.run({"boot-menu", "--device", "tab", "--dir", (ws.sb.root() / "Empty").string()});
    EXPECT_EQ(no_payload.err, "Lỗi: Không thấy payload.img; build trước\n");
}

TEST(BootMenu, BrokenMenusInThePayload) {
    {
        Workspace ws;
        make_payload(ws.mac, "[[entry]]\nid = 1 2\n");
        auto r = ws.run();
        EXPECT_TRUE(r.err.starts_with("Lỗi: tolvex.toml trong payload lỗi: TOML parse error at line 2")) << r.err;
        // The untouched menu was saved even so; the image is as it was.
        EXPECT_EQ(read_text(ws.mac.parent_path() / "tolvex.orig.toml"), "[[entry]]\nid = 1 2\n");
    }
    {
        Workspace ws;
        make_payload(ws.mac, "# brenvik boot-menu\n[[entry]]\nid = \"xnu\"\n");
        auto r = ws.run();
        std::string saved = (ws.mac.parent_path() / "tolvex.orig.toml").string();
        EXPECT_TRUE(r.err.starts_with("Lỗi: Thiếu " + saved + " (No such file or directory); build lại payload"))
            << r.err;
        // A saved menu that is not text counts as unreadable.
        write_text(saved, "[[entry]]\nid = \"\xff\"\n");
        auto bytes = ws.run();
        EXPECT_EQ(bytes.err, "Lỗi: Thiếu " + saved + " (stream did not contain valid UTF-8); build lại payload\n");
    }
    {
        Workspace ws;
        make_payload(ws.mac, "boot = \"x\"\n[[entry]]\nid = \"xnu\"\n");
        TempDir d;
        write_text(d / "menu.toml", "timeout = 5\n");
        auto r = ws.run({"--menu", (d / "menu.toml").string()});
        EXPECT_EQ(r.err, "Lỗi: [boot] không phải bảng\n");
    }
    {
        Workspace ws;
        make_payload(ws.ipad, "[[entry]]\nid = \"other\"\n");
        auto r = ws.run({"--image", ws.mac.string()});
        EXPECT_EQ(r.err, "Lỗi: tolvex.toml của ipados-27.0.1 không có mục xnu\n");
    }
}

TEST(BootMenu, WithoutARepackStepTheMenuIsStillWritten) {
    std::string profile = kProfile;
    profile.erase(profile.find("bootimg = "), profile.find("\n[device.menu]") - profile.find("bootimg = "));
    Workspace ws(profile);
    auto r = ws.run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Lỗi: tab không có bước đóng gói boot.img\n");
    EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
}

TEST(BootMenu, NoMenuSettings) {
    std::string profile = kProfile.substr(0, kProfile.find("[device.menu]"));
    Workspace ws(profile);
    auto r = ws.run();
    EXPECT_EQ(r.err, "Lỗi: tab chưa có cấu hình menu; dùng --menu FILE\n");
}

TEST(BootMenu, CardTakesTheOtherBuildsSavedUntouchedMenu) {
    Workspace ws;
    // boot-menu already ran on the iPadOS build: its image holds our header and the untouched
    // menu is the saved copy beside it.
    make_payload(ws.ipad, "# brenvik boot-menu\n[[entry]]\nid = \"xnu\"\npath = \"edited\"\n");
    write_text(ws.ipad.parent_path() / "tolvex.orig.toml", "[[entry]]\nid = \"xnu\"\npath = \"saved\"\n");
    TempDir d;
    write_text(d / "menu.toml", "[[system]]\nid = \"ipados\"\ntitle = \"iPadOS\"\nos = \"27\"\npartition = \"ipados\"\n"
                                "offset = 0\nafter = \"reset\"\n");
    auto r = ws.run({"--image", ws.mac.string(), "--menu", (d / "menu.toml").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string menu = image_file(ws.mac, "tolvex.toml");
    EXPECT_NE(menu.find("[[entry]]\nid = \"ipados\"\npath = \"saved\"\ntitle = \"iPadOS\"\ntype = \"xnu\"\n"
                        "volume = \"ipados\"\n"),
              std::string::npos)
        << menu;
    // Placed right after the entry named by `after`.
    EXPECT_LT(menu.find("id = \"reset\""), menu.find("id = \"ipados\""));
    EXPECT_LT(menu.find("id = \"ipados\""), menu.find("id = \"shutdown\""));
}

TEST(BootMenu, BuiltInProfileMenu) {
    Sandbox sb;
    fs::path out = sb.root() / "Engine" / "sheng" / "Tolvex" / "out" / "sheng";
    fs::path mac = out / "macos-27.3" / "p" / "e" / "payload.img";
    make_payload(mac, kMacMenu);
    make_payload(out / "ipados-27.0.1" / "p" / "e" / "payload.img", kIpadMenu);
    auto r = sb.run({"boot-menu", "--device", "sheng", "--dir", (sb.root() / "Engine").string(), "--image",
                     mac.string()});
    // The menu is in the image; only the repack fails here, for want of the device's sources.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(":\n  - macOS\n  - Cài lại macOS (xóa Data)\n  - HyperOS\n  - iPadOS\n  - Tắt máy\n  - Fastboot\n"),
              std::string::npos)
        << r.out;
    std::string menu = image_file(mac, "tolvex.toml");
    for (std::string_view part : {"[boot]\ndefault = \"xnu\"\ntimeout = -1\n", "[ui]\ntheme = \"brenvik\"\n",
                                  "icon = \"EFI/Tolvex/icons/hyperos.bmp\"\nid = \"reset\"\n",
                                  "icon = \"EFI/Tolvex/icons/ipados.bmp\"\nid = \"ipados\"\n",
                                  "offset = -1073741824\npartition = \"ipados\"\n"})
        EXPECT_NE(menu.find(part), std::string::npos) << part << "\n" << menu;
}

namespace {

// fsck.fat's verdict on the image, read only: its exit status (0 clean) and what it printed.
RunResult fsck_fat(const fs::path& image) { return run_program("fsck.fat", {"-n", image.string()}, {}); }

// Waits until no process holds the payload's lock: an mtools call that outlived a killed run
// still finishes its write first.
bool wait_until_free(const fs::path& payload) {
    for (int i = 0; i < 3000; ++i) {
        if (auto taken = RunLock::try_take(run_lock_file(payload)); taken && *taken) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool wait_for_file(const fs::path& file) {
    for (int i = 0; i < 6000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(file);
}

}  // namespace

TEST(BootMenu, ASecondRunOnTheSamePayloadStopsAtOnceAndTouchesNothing) {
    std::string profile = kProfile;
    const std::string step = R"(["sh", "-c", "printf '%s' \"$1\" > packed.txt", "sh", "{os}"])";
    profile.replace(profile.find(step), step.size(),
                    R"(["sh", "-c", "touch started; while [ ! -e go ]; do sleep 0.02; done"])");
    Workspace ws(profile);
    const fs::path dev = ws.engine / "tab";
    RunResult second;
    std::string before, after;
    RunOptions first_options;
    first_options.while_running = [&](Child&) {
        // The first run has edited the payload and waits in its repack step.
        const bool waiting = wait_for_file(dev / "started");
        EXPECT_TRUE(waiting);
        before = ws.digest(ws.mac) + read_text(ws.mac.parent_path() / "tolvex.menu.toml");
        second = ws.run();
        after = ws.digest(ws.mac) + read_text(ws.mac.parent_path() / "tolvex.menu.toml");
        write_text(dev / "go", "");
    };
    auto first = ws.sb.run({"boot-menu", "--device", "tab", "--dir", ws.engine.string()}, first_options);
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Lỗi: " + ws.mac.string() + " đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại\n");
    EXPECT_EQ(after, before);
}

// Ctrl-C, SIGTERM and SIGKILL at seeded random moments of a run, sent to the run's whole process
// group as a terminal or the window's stop button does. After each: the FAT passes fsck.fat, a
// run that said it wrote the menu did, and a rerun finishes with the full result.
class BootMenuSignals : public ::testing::TestWithParam<int> {};

TEST_P(BootMenuSignals, ThePayloadStaysWholeAndARerunFinishes) {
    const int signal = GetParam();
    std::mt19937 random(20261215u + static_cast<unsigned>(signal));
    // The moments are spread over the length of a whole run on this machine.
    Workspace timed;
    auto timing_start = std::chrono::steady_clock::now();
    ASSERT_EQ(timed.run().exit_code, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                              timing_start);
    std::uniform_int_distribution<long> moment(0, whole.count());
    for (int trial = 0; trial < 25; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Workspace ws;
        RunOptions options;
        const auto delay = std::chrono::microseconds(moment(random));
        options.while_running = [&](Child& run) {
            std::this_thread::sleep_for(delay);
            ::kill(-static_cast<pid_t>(run.pid()), signal);
        };
        auto r = ws.sb.run({"boot-menu", "--device", "tab", "--dir", ws.engine.string()}, options);
        ASSERT_TRUE(wait_until_free(ws.mac));
        auto checked = fsck_fat(ws.mac);
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        if (r.out.find("Menu mới trong") != std::string::npos)
            EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
        if (r.exit_code == 0) EXPECT_TRUE(r.out.ends_with("Xong. Khởi động thử: brenvik choose --device tab\n"));

        auto again = ws.run();
        ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
        checked = fsck_fat(ws.mac);
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
        for (const auto& row : menu_assets())
            EXPECT_TRUE(image_file(ws.mac, std::string(row.name)) == row.bytes) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, BootMenuSignals, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// boot-menu typed at a terminal, on a payload that holds the icons folder as builds leave it: no
// mtools call waits for an answer at the terminal, and Ctrl-C (typed, so the terminal signals its
// foreground group) ends the run within seconds, after the running call, the payload whole and
// nothing of the run left running or stopped.
TEST(BootMenu, AtATerminalItAsksNothingAndCtrlCEndsItWithThePayloadWhole) {
    struct AtTerminal {
        std::optional<int> status;  // the raw wait status; nothing when the hang guard ran out
        std::string screen;
    };
    // `ctrl_c_after`: when to type Ctrl-C, if at all; the terminal is read meanwhile.
    const auto run_at_terminal = [](const Workspace& ws, std::optional<std::chrono::microseconds> ctrl_c_after) {
        Terminal terminal(ws.sb.exe(), {"boot-menu", "--device", "tab", "--dir", ws.engine.string()},
                          {.cwd = ws.sb.work()});
        if (ctrl_c_after) {
            terminal.read_for(std::chrono::duration_cast<std::chrono::milliseconds>(*ctrl_c_after));
            terminal.type("\x03");
        }
        AtTerminal r;
        r.status = terminal.wait_end(120s);
        r.screen = terminal.shown();
        return r;
    };
    const auto exited_with = [](const AtTerminal& r) {
        return r.status && WIFEXITED(*r.status) ? WEXITSTATUS(*r.status) : -1;
    };
    const auto left_whole = [](const Workspace& ws, const AtTerminal& r) {
        EXPECT_EQ(processes_mentioning(ws.sb.root().string()), std::vector<std::string>{});
        auto checked = fsck_fat(ws.mac);
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
        if (r.screen.find("Menu mới trong") != std::string::npos)
            EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
    };

    Workspace plain;
    auto r = run_at_terminal(plain, std::nullopt);
    ASSERT_TRUE(r.status) << r.screen;
    EXPECT_EQ(exited_with(r), 0) << r.screen;
    EXPECT_NE(r.screen.find("Xong. Khởi động thử: brenvik choose --device tab"), std::string::npos) << r.screen;
    EXPECT_EQ(image_file(plain.mac, "tolvex.toml"), kExpectedMenu);
    left_whole(plain, r);

    // After a second, then at seeded moments spread over a run.
    std::mt19937 random(20261216u);
    std::vector<std::chrono::microseconds> moments = {1s};
    {
        Workspace timed;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(exited_with(run_at_terminal(timed, std::nullopt)), 0);
        const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::uniform_int_distribution<long> moment(0, whole.count());
        for (int i = 0; i < 6; ++i) moments.emplace_back(moment(random));
    }
    for (const auto delay : moments) {
        SCOPED_TRACE("Ctrl-C after " + std::to_string(delay.count()) + " µs");
        Workspace ws;
        const auto start = std::chrono::steady_clock::now();
        auto stopped = run_at_terminal(ws, delay);
        ASSERT_TRUE(stopped.status) << stopped.screen;
        EXPECT_LT(std::chrono::steady_clock::now() - start - delay, 20s);
        left_whole(ws, stopped);
        // The next run finishes the edit.
        ASSERT_EQ(ws.run().exit_code, 0);
        EXPECT_EQ(image_file(ws.mac, "tolvex.toml"), kExpectedMenu);
    }
}
