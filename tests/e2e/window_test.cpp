// The real window under Xvfb: it opens at its fixed size with the palette's colours, follows the
// fake fastboot device, and runs `doctor` as a child task from the log card.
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

}  // namespace

TEST(Window, OpensWithThePaletteFollowsTheDeviceAndRunsDoctor) {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(on_path("xwd") && on_path("convert") && on_path("xdotool"));

    VirtualDisplay display;
    ASSERT_TRUE(display.start());
    Sandbox sb;
    FakeAndroid phone(sb.root() / "phone");
    phone.set_state(fastboot_device_state("F1", "sheng"));

    ProcessSpec spec{sb.exe().string(), {"--dir", (sb.root() / "Engine").string()}, {}, sb.work()};
    spec.env.emplace_back("DISPLAY", display.name);
    for (const auto& [k, v] : phone.env()) spec.env.emplace_back(k, v);
    const auto started = std::chrono::steady_clock::now();
    auto window = Child::spawn(spec, Child::Options{false, false, true, true});
    ASSERT_TRUE(window.has_value()) << window.error();

    // The first frame: the window exists and shows the page background.
    std::optional<Image> img;
    while (std::chrono::steady_clock::now() - started < 20s) {
        img = screenshot(display.name, sb.root());
        if (img && near(img->at(4, 4), {0xf2, 0xf2, 0xf7})) break;
        ASSERT_FALSE(window->try_wait().has_value()) << "the window ended early";
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 1280);
    EXPECT_EQ(img->height, 800);
    EXPECT_TRUE(near(img->at(4, 4), {0xf2, 0xf2, 0xf7})) << show(img->at(4, 4));  // page
    EXPECT_TRUE(near(img->at(640, 20), {0xff, 0xff, 0xff})) << show(img->at(640, 20));  // white card

    // The watcher finds the fake fastboot device: a "supported" chip, green at alpha 36 on white.
    bool chip = false;
    while (!chip && std::chrono::steady_clock::now() - started < 30s) {
        std::this_thread::sleep_for(200ms);
        img = screenshot(display.name, sb.root());
        chip = img && near(img->at(37, 95), {226, 247, 232}, 4);
    }
    EXPECT_TRUE(chip) << (img ? show(img->at(37, 95)) : "no screenshot");

    // Idle with nothing animating: no frames are drawn, so the window uses (almost) no CPU; the
    // watcher only starts the tools every 1.5 seconds.
    std::this_thread::sleep_for(500ms);
    const double before = cpu_seconds(window->pid());
    std::this_thread::sleep_for(3s);
    const double idle_cpu = cpu_seconds(window->pid()) - before;
    EXPECT_LT(idle_cpu, 0.15) << "CPU seconds used in 3 idle seconds";

    // "Kiểm tra công cụ" runs doctor as a child task with the fake tools.
    std::optional<Point> button;
    while (!button && std::chrono::steady_clock::now() - started < 60s)
        button = find_phrase(read_screen_words(display.name, sb.root()), "Kiểm tra công cụ");
    ASSERT_TRUE(button) << "no \"Kiểm tra công cụ\" on screen";
    ASSERT_TRUE(xdotool(display.name, {"mousemove", std::to_string(button->x), std::to_string(button->y), "click", "1"}));
    bool ran = false;
    while (!ran && std::chrono::steady_clock::now() - started < 60s) {
        std::this_thread::sleep_for(200ms);
        for (const auto& call : phone.calls_of("fastboot"))
            if (call == "--version") ran = true;
    }
    EXPECT_TRUE(ran) << "doctor did not query fastboot";
    // Its echo line is in the log, below the button's row.
    std::optional<Point> echo;
    while (!echo && std::chrono::steady_clock::now() - started < 60s)
        echo = find_phrase(read_screen_words(display.name, sb.root()), "brenvik doctor --device sheng");
    ASSERT_TRUE(echo);
    EXPECT_GT(echo->y, button->y);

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
