// The real window under Xvfb: it opens at its fixed size with the palette's colours, shows the
// install page waiting for a device and then the fake fastboot device, and switches pages.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/fake_android.hpp"
#include "support/harness.hpp"
#include "support/screen.hpp"

using namespace brenvik;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

// User and system CPU time of a process, in seconds.
double cpu_seconds(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The status column of the install page: x 16 to 508 (40 % of the panel), below the header.
constexpr int kStatusLeft = 16, kStatusTop = 100, kStatusRight = 508, kStatusBottom = 750;
constexpr std::array<int, 3> kViolet{0x7c, 0x4d, 0xff}, kGreen{0x34, 0xc7, 0x59};

}  // namespace

TEST(Window, InstallPageWaitsForADeviceThenShowsItAndIdlesWithoutFrames) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xdotool"));

    VirtualDisplay display;
    ASSERT_TRUE(display.start());
    Sandbox sb;
    FakeAndroid phone(sb.root() / "phone");
    phone.set_state(nlohmann::json::object());  // nothing connected

    ProcessSpec spec{sb.exe().string(), {"--dir", (sb.root() / "Engine").string()}, {}, sb.work()};
    spec.env.emplace_back("DISPLAY", display.name);
    for (const auto& [k, v] : phone.env()) spec.env.emplace_back(k, v);
    const auto started = std::chrono::steady_clock::now();
    auto window = Child::spawn(spec, Child::Options{false, false, true, true});
    ASSERT_TRUE(window.has_value()) << window.error();

    // Waiting: the page background, the white header and status cards, the first step's violet
    // badge and the violet dots on the grey cable, nothing green; the page switch drawn.
    const auto waiting_shown = [](const Image& i) {
        return count_colour(i, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kViolet) > 60 &&
               near(i.at(1013, 34), {0xff, 0xff, 0xff}) && near(i.at(1163, 34), {0xe9, 0xe9, 0xee});
    };
    std::optional<Image> img;
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() - started < kScreenWait) {
        ASSERT_FALSE(window->try_wait().has_value()) << "the window ended early";
        std::this_thread::sleep_for(200ms);
        img = screenshot(display.name, sb.root());
        waiting = img && waiting_shown(*img);
    }
    ASSERT_TRUE(waiting) << "no violet in the status column, or no page switch";
    EXPECT_EQ(img->width, 1280);
    EXPECT_EQ(img->height, 800);
    EXPECT_TRUE(near(img->at(4, 4), {0xf2, 0xf2, 0xf7})) << show(img->at(4, 4));     // page
    EXPECT_TRUE(near(img->at(640, 20), {0xff, 0xff, 0xff})) << show(img->at(640, 20)); // header card
    EXPECT_TRUE(near(img->at(260, 110), {0xff, 0xff, 0xff})) << show(img->at(260, 110));  // status card
    EXPECT_EQ(count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kGreen), 0);
    // The page switch: "Cài đặt XNU" selected (white face), "Thiết bị hỗ trợ" on the grey track.
    EXPECT_TRUE(near(img->at(1013, 34), {0xff, 0xff, 0xff})) << show(img->at(1013, 34));
    EXPECT_TRUE(near(img->at(1163, 34), {0xe9, 0xe9, 0xee})) << show(img->at(1163, 34));

    // The fake fastboot device of the built-in profile appears: green check badge and cable, no
    // violet left, the "supported" chip (green at alpha 36 on white).
    phone.set_state(fastboot_device_state("F1", "sheng"));
    img = wait_for_screen(display.name, sb.root(), [](const Image& i) {
        return count_colour(i, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kGreen) > 300 &&
               count_colour(i, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kViolet) < 10 &&
               count_colour(i, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, {226, 247, 232}, 3) > 100;
    });
    const bool connected =
        img && count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kGreen) > 300;
    ASSERT_TRUE(connected) << "the connected state was not shown: green "
                           << (img ? count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kGreen) : -1)
                           << ", violet "
                           << (img ? count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kViolet) : -1);
    EXPECT_LT(count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kViolet), 10);
    // The "supported" chip: green at alpha 36 on white.
    EXPECT_GT(count_colour(*img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, {226, 247, 232}, 3), 100);

    // Connected, no task, nothing animating: no frames are drawn, so the window uses (almost) no
    // CPU; the watcher only starts the tools every 1.5 seconds.
    std::this_thread::sleep_for(500ms);
    const double before = cpu_seconds(window->pid());
    std::this_thread::sleep_for(3s);
    const double idle_cpu = cpu_seconds(window->pid()) - before;
    EXPECT_LT(idle_cpu, 0.15) << "CPU seconds used in 3 idle seconds";

    // "Thiết bị hỗ trợ": the switch moves left for the search field, its second segment is
    // selected and the status card is gone.
    ASSERT_TRUE(click_at(display.name, 1167, 48));
    // The frame of the click still has the old switch; the one after it the new.
    img = wait_for_screen(display.name, sb.root(), [](const Image& i) {
        return near(i.at(260, 150), {0xf2, 0xf2, 0xf7}) && near(i.at(899, 34), {0xff, 0xff, 0xff}) &&
               near(i.at(749, 34), {0xe9, 0xe9, 0xee});
    });
    ASSERT_TRUE(img);
    EXPECT_TRUE(near(img->at(260, 150), {0xf2, 0xf2, 0xf7})) << show(img->at(260, 150));
    EXPECT_TRUE(near(img->at(899, 34), {0xff, 0xff, 0xff})) << show(img->at(899, 34));
    EXPECT_TRUE(near(img->at(749, 34), {0xe9, 0xe9, 0xee})) << show(img->at(749, 34));

    (void)window->kill_tree();
    window->wait();
}

TEST(Window, WithoutADisplayTheToolkitsErrorEndsTheProgram) {
    Sandbox sb;
    RunOptions options;
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"gui"}}) {
        auto r = sb.run(args, options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("Lỗi: ")) << r.err;
        EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;  // the toolkit's own text
    }
}

namespace {

// The window and a second program on one display, both ended with the test.
struct CoveredWindow {
    VirtualDisplay display;
    Sandbox sb;
    FakeAndroid phone{sb.root() / "phone"};
    std::optional<Child> window, cover;

    ~CoveredWindow() {
        for (auto* child : {&cover, &window}) {
            if (!*child) continue;
            (void)(*child)->kill_tree();
            (*child)->wait();
        }
    }
};

}  // namespace

// A window that was covered shows its picture again once uncovered, although nothing in it
// changed (frames that change nothing are not shown otherwise): with partial redraw, and with
// partial redraw turned off by XNU_FULL_REDRAW.
TEST(Window, AnUncoveredWindowShowsItsPictureAgain) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xlogo"));
    for (const char* full_redraw : {"", "1"}) {
        SCOPED_TRACE(fmt::format("XNU_FULL_REDRAW={}", full_redraw));
        CoveredWindow s;
        ASSERT_TRUE(s.display.start());
        // A connected device and no task: nothing animates.
        s.phone.set_state(fastboot_device_state("F1", "sheng"));
        ProcessSpec spec{s.sb.exe().string(), {"--dir", (s.sb.root() / "Engine").string()}, {}, s.sb.work()};
        spec.env.emplace_back("DISPLAY", s.display.name);
        spec.env.emplace_back("XNU_FULL_REDRAW", full_redraw);
        for (const auto& [k, v] : s.phone.env()) spec.env.emplace_back(k, v);
        auto window = Child::spawn(spec, Child::Options{false, false, true, true});
        ASSERT_TRUE(window.has_value()) << window.error();
        s.window.emplace(std::move(*window));

        // The connected page, settled: two screenshots in a row alike.
        std::optional<Image> before;
        auto settled = wait_for_screen(s.display.name, s.sb.root(), [&](const Image& img) {
            const bool connected = count_colour(img, kStatusLeft, kStatusTop, kStatusRight, kStatusBottom, kGreen) > 300;
            const bool same = connected && before && before->rgb == img.rgb;
            before = img;
            return same;
        }, 60s, 300ms);
        ASSERT_TRUE(settled && before && settled->rgb == before->rgb) << "the page did not settle";

        // Covered by a window of the same size, then uncovered.
        auto cover = Child::spawn(ProcessSpec{"xlogo", {"-display", s.display.name, "-geometry", "1280x800+0+0"}},
                                  Child::Options{false, false, false, true});
        ASSERT_TRUE(cover.has_value()) << cover.error();
        s.cover.emplace(std::move(*cover));
        auto covered = wait_for_screen(s.display.name, s.sb.root(),
                                       [&](const Image& img) { return !near(img.at(4, 4), {0xf2, 0xf2, 0xf7}); });
        ASSERT_TRUE(covered && !near(covered->at(4, 4), {0xf2, 0xf2, 0xf7})) << "the cover did not show";
        (void)s.cover->kill_tree();
        s.cover->wait();
        s.cover.reset();
        auto uncovered = wait_for_screen(s.display.name, s.sb.root(),
                                         [&](const Image& img) { return img.rgb == settled->rgb; });
        ASSERT_TRUE(uncovered);
        EXPECT_TRUE(uncovered->rgb == settled->rgb) << "top left " << show(uncovered->at(4, 4)) << ", centre "
                                                    << show(uncovered->at(640, 400));
    }
}
