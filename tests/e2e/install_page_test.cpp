// The install page of the real window under Xvfb, with the fake phone and a loopback build server:
// an install from a local build through the wipe window, and a download that turns a server
// build's card into its install button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/process.hpp"
#include "platform/sha256.hpp"
#include "support/fake_android.hpp"
#include "support/harness.hpp"
#include "support/loopback_server.hpp"
#include "support/screen.hpp"

using namespace brenvik;
using namespace brenvik::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class InstallPage : public ::testing::Test {
protected:
    VirtualDisplay display;
    Sandbox sb;
    FakeAndroid phone{sb.root() / "phone"};
    std::optional<Child> window;
    fs::path engine = sb.root() / "Engine";
    // Generous: OCR of a whole window takes seconds when the suite runs in parallel.
    Clock::time_point deadline = Clock::now() + 400s;

    void SetUp() override {
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xdotool") && on_path("tesseract"));
        ASSERT_TRUE(display.start());
        // One unlocked sheng in fastboot with both root partitions.
        auto state = fastboot_device_state("F1", "sheng");
        state["fastboot"]["vars"]["partition-size:ipados"] = "0x40000000";
        state["fastboot"]["vars"]["partition-size:tolvex"] = "0x80000000";
        state["fastboot"]["reboot_polls"] = 0;
        phone.set_state(state);
    }
    void TearDown() override {
        if (window) {
            (void)window->kill_tree();
            window->wait();
        }
    }

    void open_window() {
        ProcessSpec spec{sb.exe().string(), {"--dir", engine.string()}, {}, sb.work()};
        spec.env.emplace_back("DISPLAY", display.name);
        for (const auto& [k, v] : phone.env()) spec.env.emplace_back(k, v);
        auto child = Child::spawn(spec, Child::Options{false, false, true, true});
        ASSERT_TRUE(child.has_value()) << child.error();
        window = std::move(*child);
    }

    // The words on screen now; `seen` keeps the last reading, for phrases that appear together.
    std::vector<ScreenWord> seen;
    const std::vector<ScreenWord>& words() { return seen = read_screen_words(display.name, sb.root()); }

    // Waits until `phrase` is on screen and `also` holds for its place. A small mouse move each
    // round gives the window a frame to draw (it draws only on demand).
    std::optional<Point> wait_for(const std::string& phrase,
                                  const std::function<bool(const Point&)>& also = [](const Point&) { return true; }) {
        for (int round = 0; Clock::now() < deadline; ++round) {
            if (window->try_wait()) {
                std::string err(4096, '\0');
                const long n = window->read_stderr(err);
                ADD_FAILURE() << "the window ended: " << err.substr(0, n > 0 ? n : 0);
                return std::nullopt;
            }
            xdotool(display.name, {"mousemove", "2", std::to_string(2 + round % 2)});
            for (const Point& at : find_phrases(words(), phrase))
                if (also(at)) return at;
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }

    // A filled button is enabled when its fill shows its own colour left of the label (a disabled
    // one is faded).
    bool filled_left_of(const Point& label, std::array<int, 3> fill) {
        auto img = screenshot(display.name, sb.root());
        if (!img) return false;
        for (int x = std::max(label.x - 60, 0); x < label.x; ++x)
            if (near(img->at(x, label.y), fill, 2)) return true;
        return false;
    }
    // The centre of the next button right of a button's label on the same row: past the label's
    // own button and the white gap, the next stretch that is not white. (A disabled button's
    // faded label is not reliably read, its fill always is.)
    std::optional<Point> button_right_of(const Point& label) {
        auto img = screenshot(display.name, sb.root());
        if (!img) return std::nullopt;
        auto white = [&](int x) { return near(img->at(x, label.y), {0xff, 0xff, 0xff}, 1); };
        int x = label.x;
        while (x < img->width && !white(x)) ++x;
        while (x < img->width && white(x)) ++x;
        const int left = x;
        while (x < img->width && !white(x)) ++x;
        if (x >= img->width || x - left < 20) return std::nullopt;
        return Point{(left + x) / 2, label.y};
    }
    // The horizontal extent of the accent fill on a row (an enabled accent button), or nothing.
    std::optional<std::pair<int, int>> accent_run(int y) {
        auto img = screenshot(display.name, sb.root());
        if (!img) return std::nullopt;
        std::optional<std::pair<int, int>> run;
        for (int x = 0; x < img->width; ++x)
            if (near(img->at(x, y), kAccent, 2)) run = std::pair{run ? run->first : x, x};
        return run;
    }
    static constexpr std::array<int, 3> kAccent{0x7c, 0x4d, 0xff};
    static constexpr std::array<int, 3> kRed{0xff, 0x3b, 0x30};

    void click(const Point& p) {
        ASSERT_TRUE(click_at(display.name, p.x, p.y));
    }
    void type(const std::string& text) {
        ASSERT_TRUE(type_text(display.name, text));
    }

    bool fastboot_called(const std::string& call) {
        for (const auto& c : phone.calls_of("fastboot"))
            if (c == call) return true;
        return false;
    }
};

}  // namespace

TEST_F(InstallPage, AnInstallFromALocalBuildStartsOnlyAfterTheExactWord) {
    const fs::path folder = engine / "sheng/images/ipados-27.1";
    write_text(folder / "boot.img", boot_image("ipados-27.1"));
    write_text(folder / "userdata-root.sparse.img", "root image");
    write_text(folder / "version.txt", "0.3\n");
    open_window();

    // The local build's card: its label, and "Cài" enabled once the device is matched.
    ASSERT_TRUE(wait_for("iPadOS 27.0.1"));
    EXPECT_FALSE(find_phrase(seen, "Chưa cấu hình máy chủ bản dựng.")) << "shown beside a local build";
    auto install = wait_for("Cài", [&](const Point& p) { return filled_left_of(p, kAccent); });
    ASSERT_TRUE(install) << "no enabled \"Cài\"";

    // MultiBoot is on: the wipe window asks first, naming the partition of OS 27. A wrong word
    // leaves "Xoá và cài" disabled; "Huỷ" closes the window, and it opens again with an empty field.
    std::optional<Point> field, cancel, wipe;
    auto open_wipe_window = [&] {
        click(*install);
        ASSERT_TRUE(wait_for("Xoá dữ liệu Android?"));
        if (field) return;
        // The grey sentence and the soft "Huỷ" read poorly over the page behind the window; the
        // prompt is read, and "Huỷ" stands at the start of the button row, 72 points below it.
        auto prompt = wait_for("Gõ XOA để tiếp tục:");
        ASSERT_TRUE(prompt);
        cancel = Point{prompt->x - 30, prompt->y + 72};
        wipe = button_right_of(*cancel);
        ASSERT_TRUE(wipe) << "no button right of \"Huỷ\"";
        field = Point{prompt->x, (prompt->y + cancel->y) / 2};  // between the prompt and the buttons
    };
    open_wipe_window();
    if (HasFatalFailure()) return;
    click(*field);
    type("xoa");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(filled_left_of(*wipe, kRed)) << "enabled by \"xoa\"";
    click(*wipe);
    click(*cancel);
    ASSERT_TRUE(wait_for("Nhật ký", [&](const Point&) { return !find_phrase(seen, "Xoá dữ liệu Android?"); }))
        << "\"Huỷ\" left the window open";
    EXPECT_FALSE(fastboot_called("getvar partition-size:ipados")) << "an install started";

    open_wipe_window();
    if (HasFatalFailure()) return;
    click(*field);
    type("XOA");
    bool enabled = false;
    for (int i = 0; i < 150 && !enabled; ++i) {
        std::this_thread::sleep_for(100ms);
        enabled = filled_left_of(*wipe, kRed);
    }
    ASSERT_TRUE(enabled) << "\"Xoá và cài\" stayed disabled after XOA";
    click(*wipe);

    // The child read the word from its input: it wrote the root image and booted the boot image.
    const std::string boot = "boot " + (folder / "boot.img").string();
    while (Clock::now() < deadline && !fastboot_called(boot))
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fastboot_called("-S 256M flash ipados " + (folder / "userdata-root.sparse.img").string()))
        << ::testing::PrintToString(phone.calls_of("fastboot"));
    EXPECT_TRUE(fastboot_called(boot)) << ::testing::PrintToString(phone.calls_of("fastboot"));
    EXPECT_FALSE(find_phrase(words(), "Xoá dữ liệu Android?")) << "the window stayed open";
}

TEST_F(InstallPage, DownloadingAServerBuildTurnsItsCardIntoTheInstallButton) {
    TempDir served;
    auto publish = [&](const std::string& kind, const std::string& name, const std::string& bytes) {
        write_text(served / ("dl/sheng/ipados-27.1/" + name), bytes);
        Sha256 h;
        h.update(bytes);
        return "\n[[build.files]]\nkind = \"" + kind + "\"\npath = \"ipados-27.1/" + name +
               "\"\nsize = " + std::to_string(bytes.size()) + "\nsha256 = \"" + hex_digest(h.finish().value()) + "\"\n";
    };
    std::string index = "[[build]]\nos = \"27\"\nprofile = \"ipados-27.1\"\ndate = \"2026-03-04\"\n";
    index += publish("boot", "boot.img", "boot bytes");
    index += publish("root", "userdata-root.sparse.img", "root bytes");
    write_text(served / "dl/sheng/index.toml", index);
    LoopbackServer server(served.path());
    write_text(engine / "config.toml", "server = \"" + server.base() + "/dl\"\n");
    open_window();

    // The server build's card: title from the profile's names, date and size, and "Tải về" (white
    // on the accent, which OCR does not read reliably: the button is the card's accent fill).
    auto title = wait_for("iPadOS 27.0.1");
    ASSERT_TRUE(title);
    // The button is centred on the title block (the title and the grey date line below it).
    int row = title->y;
    std::optional<std::pair<int, int>> button;
    while (!button && Clock::now() < deadline)
        for (row = title->y + 6; row <= title->y + 16 && !button; ++row) button = accent_run(row);
    --row;
    ASSERT_TRUE(button) << "no enabled button on the server build's card";
    click(Point{(button->first + button->second) / 2, row});

    // The child downloads the build into the images folder; the next rescan finds it and the same
    // card offers the install instead: a narrower button ("Cài") that opens the wipe window.
    const int wide = button->second - button->first;
    std::optional<std::pair<int, int>> install;
    for (int round = 0; Clock::now() < deadline; ++round) {
        xdotool(display.name, {"mousemove", "2", std::to_string(2 + round % 2)});  // a frame to draw
        install = accent_run(row);
        if (install && install->second - install->first < wide - 5) break;
        install.reset();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(install) << "the card still offers the download";
    EXPECT_TRUE(wait_for("iPadOS 27.0.1")) << "the server card was replaced";
    click(Point{(install->first + install->second) / 2, row});
    EXPECT_TRUE(wait_for("Xoá dữ liệu Android?"));
    EXPECT_EQ(read_text(engine / "sheng/images/ipados-27.1/boot.img"), "boot bytes");
    const auto asked = server.requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/dl/sheng/ipados-27.1/boot.img"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/catalog/catalog.json"), asked.end());
}

TEST_F(InstallPage, AFailedIndexShowsItsErrorAndThuLaiFetchesAgain) {
    TempDir served;
    LoopbackServer server(served.path());
    write_text(engine / "config.toml", "server = \"" + server.base() + "/dl\"\n");
    open_window();

    // Nothing published yet: the server answers 404 and the card says so, with "Thử lại".
    ASSERT_TRUE(wait_for("Không tải được"));
    auto retry = wait_for("Thử lại");
    ASSERT_TRUE(retry);
    EXPECT_FALSE(find_phrase(seen, "Chưa cấu hình máy chủ bản dựng."));

    write_text(served / "dl/sheng/index.toml", "[[build]]\nos = \"macos-27\"\nprofile = \"macos-27.3\"\n"
                                               "date = \"2026-05-06\"\nfiles = []\n");
    click(*retry);
    EXPECT_TRUE(wait_for("macOS 27.3"));
    EXPECT_FALSE(find_phrase(seen, "Không tải được"));
    const auto asked = server.requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/dl/sheng/index.toml"), 2);
}
