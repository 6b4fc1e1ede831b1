// `brenvik menu` driven through standard input against the fake tools.
#include <gtest/gtest.h>

#include "support/fake_android.hpp"
#include "support/harness.hpp"

using namespace brenvik::test;
namespace fs = std::filesystem;

namespace {

// The exact text printed each time the menu is shown, from the leading blank line to the prompt,
// which has no newline. Tests build whole expected outputs by joining copies of it: input that
// ends at once yields exactly one kMenu.
const std::string kMenu =
    "\n=== Brenvik Tool 0.1.0 ===\n"
    "1. Nhận diện máy\n"
    "2. Cài nhanh (ghi root + khởi động)\n"
    "3. Chỉ khởi động boot.img\n"
    "4. Kiểm tra công cụ\n"
    "5. Danh sách máy hỗ trợ\n"
    "6. Chọn ảnh để khởi động (multi boot)\n"
    "0. Thoát\n"
    "Chọn: ";
// Printed after each error. The tests answer it with an empty input line, and the menu is then
// printed again.
const std::string kPause = "\nNhấn Enter để tiếp tục...";

// A sandbox plus a fake phone whose files sit under the sandbox root. Each Menu starts with one
// fastboot device, serial F1 and product sheng.
struct Menu {
    Sandbox sb;
    FakeAndroid fake{sb.root() / "phone"};
    Menu() { fake.set_state(fastboot_device_state("F1", "sheng")); }
    // "menu" always comes first and extra follows it, so options in extra reach the menu as its
    // own command-line options. The fake's environment points the executable at the fake tools,
    // and input becomes standard input.
    RunResult run(const std::string& input, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"menu"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunOptions o;
        o.env = fake.env();
        o.stdin_text = input;
        return sb.run(args, o);
    }
};

}  // namespace

// Closed input counts as leaving: each run prints the menu once, exits 0 and writes nothing to
// standard error.
TEST(ConsoleMenu, EndOfInputLeavesWithStatusZero) {
    Menu m;
    auto r = m.run("");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kMenu);
    EXPECT_EQ(r.err, "");
    r = m.run("0\n5\n");  // 0 leaves at once; the rest is never read
    EXPECT_EQ(r.out, kMenu);
    r = m.run("\xe2\x80");  // a line that is not UTF-8 reads as no answer
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kMenu);
    EXPECT_EQ(r.err, "");
}

TEST(ConsoleMenu, AnythingButOneDigitIsRefusedOnStandardOutput) {
    Menu m;
    // Four refused answers, each followed by the empty line that answers the pause. End of input
    // then shows the menu a fifth time and leaves, hence four copies of once plus kMenu.
    auto r = m.run("7\n\n10\n\na\n\nễ\n\n");
    EXPECT_EQ(r.exit_code, 0);
    // Choice errors go to standard output here and the menu goes on, unlike a failing command,
    // which writes to standard error.
    const std::string once = kMenu + "Lỗi: Chọn số từ 0 đến 6.\n" + kPause;
    EXPECT_EQ(r.out, once + once + once + once + kMenu);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(m.fake.calls().empty());
}

TEST(ConsoleMenu, QuotedAnswersRunTheirChoice) {
    Menu m;
    // Surrounding spaces and a pair of single or double quotes are stripped. So '1' runs
    // detection, the empty line answers its pause, and "5" prints the device list holding the
    // sheng entry.
    auto r = m.run("  '1' \n\n\"5\"\n");
    EXPECT_EQ(r.exit_code, 0);
    const std::string detected = kMenu + "Serial: F1\nProduct: sheng\nBootloader mở khoá: yes\n";
    EXPECT_EQ(r.out.substr(0, detected.size()), detected);
    EXPECT_NE(r.out.find("sheng      Xiaomi Pad 6S Pro 12.4 (SM8550)"), std::string::npos);
}

TEST(ConsoleMenu, BootOneImageFromADraggedPath) {
    Menu m;
    fs::path img = m.sb.root() / "my builds" / "boot.img";
    write_text(img, boot_image("dragged"));
    // The input is choice 3, a double-quoted file path, a pause answer, choice 3 again, a
    // single-quoted folder, and a pause answer. The folder is not a file, so only the first path
    // reaches fastboot.
    auto r = m.run("3\n\"" + img.string() + "\"\n\n3\n'" + img.parent_path().string() + "'\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Đường dẫn boot.img (kéo thả file vào đây): Khởi động " + img.string()), std::string::npos);
    EXPECT_NE(r.out.find("Lỗi: Không thấy file " + img.parent_path().string() + "\n" + kPause), std::string::npos);
    auto calls = m.fake.calls_of("fastboot");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "boot " + img.string()), 1);
}

TEST(ConsoleMenu, InstallKeepsCommandLineOptionsAndAsksForTheFolderEachTime) {
    Menu m;
    // Both images go into the default folder, which is used once the empty answer drops --from.
    write_text(m.sb.work() / "Engine" / "sheng" / "images" / "27" / "boot.img", boot_image("27"));
    write_text(m.sb.work() / "Engine" / "sheng" / "images" / "27" / "userdata-root.sparse.img", "root");
    // The empty folder answer drops the --from given with `menu`; --skip-root stays in force.
    auto r = m.run("2\n\n", {"--from", "/nowhere", "--skip-root", "--device", "sheng"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Thư mục chứa boot.img (Enter = mặc định): Máy: Xiaomi Pad 6S Pro 12.4 | boot: "
                         "Engine/sheng/images/27/boot.img\n"),
              std::string::npos)
        << r.out;
    auto calls = m.fake.calls_of("fastboot");
    EXPECT_EQ(calls.back(), "boot Engine/sheng/images/27/boot.img");
    for (const auto& c : calls) EXPECT_EQ(c.find("flash"), std::string::npos) << c;

    // A folder answer is used as --from; choice 6 asks again and an error keeps the menu going.
    m.fake.clear_calls();
    // The empty folder makes choice 6 fail. Its pause is answered, then choice 4 runs in the same
    // session.
    r = m.run("6\n" + (m.sb.root() / "empty").string() + "\n\n4\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Thư mục chứa các ảnh (Enter = mặc định): Lỗi: Không thấy boot.img nào trong " +
                         (m.sb.root() / "empty").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Windows: chỉ cài/khởi động được."), std::string::npos);  // choice 4 ran after it
}
