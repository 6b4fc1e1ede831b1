// Input that arrives faster than frames, in the real window under Xvfb: a click that opens the
// device information window shows it with no further input, and keys typed in a burst all count.
// Each is tried several times; one miss fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "support/fake_android.hpp"
#include "support/harness.hpp"
#include "support/screen.hpp"

using namespace brenvik;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

constexpr std::array<int, 3> kPage{0xf2, 0xf2, 0xf7}, kWhite{0xff, 0xff, 0xff}, kViolet{0x7c, 0x4d, 0xff};

// The gallery: the page switch, the search field, the first card's "Phần cứng", a point of the
// third card, and a point between the chips and the cards that the information window covers.
constexpr int kGalleryX = 1167, kGalleryY = 48, kSearchX = 1115, kSearchY = 48;
constexpr int kHardwareX = 166, kHardwareY = 271, kThirdCardX = 800, kThirdCardY = 180;
constexpr int kUnderInfoX = 640, kUnderInfoY = 150;

// Whether `seen` holds for a screenshot within `limit`, polled often: the information window's
// check times how soon the window shows a change, against how soon it showed another.
bool seen_within(const std::string& display, const std::filesystem::path& dir, std::chrono::milliseconds limit,
                 const std::function<bool(const Image&)>& seen) {
    const auto img = wait_for_screen(display, dir, seen, limit, 50ms);
    return img && seen(*img);
}

class WindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xdotool"));
        ASSERT_TRUE(display.start());
        phone.set_state(nlohmann::json::object());  // nothing connected
        ProcessSpec spec{sb.exe().string(), {"--dir", (sb.root() / "Engine").string()}, {}, sb.work()};
        spec.env.emplace_back("DISPLAY", display.name);
        for (const auto& [k, v] : phone.env()) spec.env.emplace_back(k, v);
        window = Child::spawn(spec, Child::Options{false, false, true, true}).value();
        const bool opened = seen_within(display.name, sb.root(), kScreenWait,
                                        [](const Image& i) { return near(i.at(4, 4), kPage); });
        ASSERT_TRUE(opened) << "the window did not open on " << display.name << ": " << window_state();
        ASSERT_TRUE(click_at(display.name, kGalleryX, kGalleryY));
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(seen_within(display.name, sb.root(), kScreenWait, [](const Image& i) {
            return count_colour(i, 16, 96, 100, 126, kViolet) > 300 && near(i.at(kThirdCardX, kThirdCardY), kWhite);
        })) << "no gallery";
        click_answered_within = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - clicked);
    }
    // How soon a change that input causes may be expected on screen: 1.5 seconds on a quiet
    // machine, longer when this machine took longer to show the gallery after its click.
    std::chrono::milliseconds answer_limit() const { return std::max(1500ms, 3 * click_answered_within); }
    // Whether the window still runs, and what it said when it ended.
    std::string window_state() {
        if (!window->try_wait()) return "it still runs";
        std::string err(4096, '\0');
        const long n = window->read_stderr(err);
        return "it ended: " + err.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    void TearDown() override {
        if (window) {
            (void)window->kill_tree();
            window->wait();
        }
    }

    Sandbox sb;
    VirtualDisplay display;
    FakeAndroid phone{sb.root() / "phone"};
    std::optional<Child> window;
    std::chrono::milliseconds click_answered_within{0};
};

}  // namespace

TEST_F(WindowInput, AClickOnHardwareShowsTheInformationWindowWithoutFurtherInput) {
    for (int attempt = 1; attempt <= 6; ++attempt) {
        // The click is the last input: the pointer does not move again until the window shows.
        ASSERT_TRUE(click_at(display.name, kHardwareX, kHardwareY));
        EXPECT_TRUE(seen_within(display.name, sb.root(), answer_limit(), [](const Image& i) {
            return near(i.at(kUnderInfoX, kUnderInfoY), kWhite);
        })) << "attempt " << attempt << ": the information window did not show";
        ASSERT_TRUE(press_key(display.name, "Escape"));
        ASSERT_TRUE(seen_within(display.name, sb.root(), kScreenWait, [](const Image& i) {
            return near(i.at(kUnderInfoX, kUnderInfoY), kPage);
        })) << "attempt " << attempt << ": Escape did not close it";
    }
}

TEST_F(WindowInput, TwelveBackspacesEmptyAFieldOfTwelveCharacters) {
    ASSERT_TRUE(click_at(display.name, kSearchX, kSearchY));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // No device has a "#" in its name, code name or SoC: any of them left hides every card.
        ASSERT_TRUE(type_text(display.name, "############"));
        ASSERT_TRUE(seen_within(display.name, sb.root(), kScreenWait,
                                [](const Image& i) { return near(i.at(kThirdCardX, kThirdCardY), kPage); }))
            << "attempt " << attempt << ": the search did not hide the cards";
        // Twelve presses and releases in one burst, faster than frames are drawn.
        std::vector<std::string> keys{"key", "--delay", "1"};
        for (int i = 0; i < 12; ++i) keys.push_back("BackSpace");
        ASSERT_TRUE(xdotool(display.name, keys));
        EXPECT_TRUE(seen_within(display.name, sb.root(), kScreenWait,
                                [](const Image& i) { return near(i.at(kThirdCardX, kThirdCardY), kWhite); }))
            << "attempt " << attempt << ": characters were left in the field";
        // Whatever was left goes, so that the next attempt starts from an empty field.
        ASSERT_TRUE(xdotool(display.name, {"key", "--delay", "50", "ctrl+a", "BackSpace"}));
    }
}
