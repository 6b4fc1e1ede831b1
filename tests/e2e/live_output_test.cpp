// What a person at a terminal sees while the program runs other programs, through the real
// executable at a real pseudo-terminal: a build step runs as if typed there (its lines as they are
// printed, its prompts, Ctrl-C and its clean-up, what it leaves running), and a tool whose output
// is a phone's (fastboot) is read to its end after Ctrl-C before the program stops.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "support/harness.hpp"
#include "support/terminal.hpp"

namespace fs = std::filesystem;
using namespace brenvik::test;
using namespace std::chrono_literals;

namespace {

#ifndef BRENVIK_STDIO_STEP
#define BRENVIK_STDIO_STEP ""
#endif

constexpr auto kGuard = 120s;  // hang guards only

// A profile whose build step and log step are `cmd` (a TOML array), run in engine/tty/src.
struct StepAtTerminal {
    Sandbox box;
    fs::path engine = box.root() / "engine";
    fs::path src = engine / "tty" / "src";

    explicit StepAtTerminal(const std::string& cmd) {
        box.write_user_profiles(R"toml(
[[device]]
id = "tty"
name = "Máy thử"
soc = "X1"
fastboot_products = ["tty"]
root_partition = "root"
boot_image = "boot.img"
root_image = "root.img"
default_os = "a"
os = ["a"]
repos = []

[device.build]
cwd = "src"
cmd = )toml" + cmd + R"toml(

[device.logs]
cwd = "src"
cmd = )toml" + cmd + "\n");
        fs::create_directories(src);
    }

    // `brenvik build` (or another command) at a terminal, with nothing in the environment that
    // makes Python unbuffered.
    std::unique_ptr<Terminal> build(const std::string& command = "build") const {
        Terminal::Options o;
        o.unset_env = {"PYTHONUNBUFFERED", "NO_COLOR"};
        o.cwd = box.work();
        return std::make_unique<Terminal>(
            box.exe(), std::vector<std::string>{command, "--device", "tty", "--dir", engine.string()}, o);
    }
};

bool ended_by(const std::optional<int>& raw, int signal) {
    return raw && WIFSIGNALED(*raw) && WTERMSIG(*raw) == signal;
}
bool exited_with(const std::optional<int>& raw, int code) {
    return raw && WIFEXITED(*raw) && WEXITSTATUS(*raw) == code;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool wait_for_file(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// Each line a build step prints through Python or through C stdio reaches the terminal as it is
// printed: the step sees the terminal, not a pipe that would hold its lines back to its end. The
// log step's lines pass through the filter for outside text, as live: its Python is unbuffered.
TEST(LiveOutput, StepLinesReachTheTerminalAsTheyArePrinted) {
    struct Case {
        std::string cmd, kind, command;
    } cases[] = {
        {R"(["python3", "lines.py"])", "python", "build"},
        {std::string(R"([")") + BRENVIK_STDIO_STEP + R"(", "lines", "3"])", "stdio", "build"},
        {R"(["python3", "lines.py"])", "python", "logs"},
    };
    for (const auto& c : cases) {
        StepAtTerminal f(c.cmd);
        write_text(f.src / "lines.py",
                   "import time\n"
                   "for i in range(1, 4):\n"
                   "    print('python line %d at %.3f' % (i, time.monotonic()))\n"
                   "    if i < 3:\n"
                   "        time.sleep(1)\n");
        auto t = f.build(c.command);
        auto end = t->wait_end(kGuard);
        ASSERT_TRUE(exited_with(end, 0)) << t->shown();
        const std::string& shown = t->shown();
        const std::regex line(c.kind + " line (\\d) at ([0-9.]+)\r\n");
        int lines = 0;
        for (auto it = std::sregex_iterator(shown.begin(), shown.end(), line); it != std::sregex_iterator(); ++it) {
            ++lines;
            const auto printed = Terminal::Clock::time_point(std::chrono::duration_cast<Terminal::Clock::duration>(
                std::chrono::duration<double>(std::stod((*it)[2].str()))));
            const std::size_t line_end = static_cast<std::size_t>(it->position() + it->length() - 1);
            const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(t->arrival(line_end) - printed);
            EXPECT_LT(late, 500ms) << c.command << " " << c.kind << " line " << (*it)[1] << " arrived "
                                   << late.count() << " ms late";
        }
        EXPECT_EQ(lines, 3) << c.command << " " << shown;
    }
}

// A prompt without a line end shows before anything is typed, and the answer reaches the step.
TEST(LiveOutput, AStepsPromptShowsAndReadsTheAnswer) {
    StepAtTerminal f(std::string(R"([")") + BRENVIK_STDIO_STEP + R"(", "prompt", "../answer.txt"])");
    auto t = f.build();
    ASSERT_TRUE(t->wait_for("Tên bản build > ", kGuard)) << t->shown();
    t->type("bản 7\n");
    auto end = t->wait_end(kGuard);
    EXPECT_TRUE(exited_with(end, 0)) << t->shown();
    EXPECT_EQ(read_text(f.engine / "tty" / "answer.txt"), "bản 7\n");
    EXPECT_TRUE(has(t->shown(), "đã nhận bản 7\r\n")) << t->shown();
}

// What a step leaves running is its own: a writer that never stops does not hold the build, and
// one that writes later is not killed by the build's end.
TEST(LiveOutput, WhatAStepLeavesRunningNeitherHoldsTheBuildNorDiesWithIt) {
    StepAtTerminal f(R"(["sh", "step.sh"])");
    write_text(f.src / "step.sh",
               "(while :; do echo tick; sleep 0.05; done) &\n"
               "(sleep 1; echo late > ../late.txt; echo 'viết muộn') &\n"
               "echo started\n");
    const auto started = std::chrono::steady_clock::now();
    auto t = f.build();
    auto end = t->wait_end(kGuard);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(exited_with(end, 0)) << t->shown();
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(has(t->shown(), "Build xong.")) << t->shown();
    ASSERT_TRUE(wait_for_file(f.engine / "tty" / "late.txt"));
    EXPECT_TRUE(t->wait_for("viết muộn", kGuard)) << t->shown();
}

// Ctrl-C reaches the step, whose clean-up runs to its end, shown and written; then the program
// stops as interrupted, with no message of its own.
TEST(LiveOutput, CtrlCDuringAStepLetsItsCleanUpFinish) {
    StepAtTerminal f(R"(["sh", "step.sh"])");
    write_text(f.src / "step.sh",
               "trap 'echo \"dọn dẹp...\"; sleep 0.5; echo whole > ../cleaned.txt; echo \"dọn xong\"; exit 130' INT\n"
               "echo building\n"
               "while :; do sleep 0.05; done\n");
    auto t = f.build();
    ASSERT_TRUE(t->wait_for("building", kGuard)) << t->shown();
    t->type("\x03");
    auto end = t->wait_end(kGuard);
    EXPECT_TRUE(ended_by(end, SIGINT)) << t->shown();
    EXPECT_TRUE(has(t->shown(), "dọn dẹp...\r\ndọn xong\r\n")) << t->shown();
    EXPECT_EQ(read_text(f.engine / "tty" / "cleaned.txt"), "whole\n");
    EXPECT_FALSE(has(t->shown(), "Lỗi")) << t->shown();
}

namespace {

// fastboot for `boot`: a tablet in fastboot mode answering the checks, then a boot that the
// `boot_script` shell text runs.
struct BootAtTerminal {
    Sandbox box;
    fs::path fastboot = box.root() / "fastboot";
    fs::path image = box.root() / "boot.img";

    explicit BootAtTerminal(const std::string& boot_script) {
        write_text(fastboot, "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "devices) printf 'F1\\tfastboot\\n' ;;\n"
                             "getvar) echo \"$2: $([ \"$2\" = product ] && echo sheng || echo yes)\" >&2\n"
                             "        echo 'Finished. Total time: 0.001s' >&2 ;;\n"
                             "boot) " + boot_script + " ;;\n"
                             "esac\n");
        fs::permissions(fastboot, fs::perms::owner_all);
        write_text(image, "boot image");
    }

    std::unique_ptr<Terminal> boot() const {
        Terminal::Options o;
        o.env = {{"XNU_FASTBOOT", fastboot.string()}};
        o.cwd = box.work();
        return std::make_unique<Terminal>(
            box.exe(), std::vector<std::string>{"boot", "--device", "sheng", "--image", image.string()}, o);
    }
};

}  // namespace

// Ctrl-C during fastboot: the tool gets it too, and everything it prints until its end is shown
// (as outside text, a character it left unfinished included), then the program stops as
// interrupted.
TEST(LiveOutput, CtrlCDuringAWatchedToolShowsAllItPrintedThenStops) {
    BootAtTerminal f("trap 'sleep 0.5; printf \"FAILED (remote: interrupted)\\n\\033[2J\" >&2; "
                     "printf \"fastboot: error: \\342\\200\" >&2; exit 1' INT\n"
                     "      printf \"Sending 'boot.img' (4 KB)   OKAY [  0.010s]\\nBooting\" >&2\n"
                     "      while :; do sleep 0.05; done");
    auto t = f.boot();
    ASSERT_TRUE(t->wait_for("Booting", kGuard)) << t->shown();
    t->type("\x03");
    auto end = t->wait_end(kGuard);
    EXPECT_TRUE(ended_by(end, SIGINT)) << t->shown();
    const std::string& shown = t->shown();
    EXPECT_TRUE(has(shown, "FAILED (remote: interrupted)\r\n\uFFFD[2Jfastboot: error: \uFFFD")) << shown;
    EXPECT_EQ(terminal_controls(shown.substr(shown.find("Booting"))), "") << shown;
    EXPECT_FALSE(has(shown, "Lỗi")) << shown;
}

// A tool that ignores Ctrl-C is ended after a few seconds, and the program stops as interrupted.
TEST(LiveOutput, AWatchedToolThatIgnoresCtrlCIsEndedThenTheProgramStops) {
    // The tool runs in the program's working folder, box/work.
    BootAtTerminal f("trap '' INT; echo $$ > ../tool.pid\n"
                     "      printf 'Booting' >&2\n"
                     "      while :; do sleep 0.05; done");
    auto t = f.boot();
    ASSERT_TRUE(t->wait_for("Booting", kGuard)) << t->shown();
    t->type("\x03");
    auto end = t->wait_end(kGuard);
    EXPECT_TRUE(ended_by(end, SIGINT)) << t->shown();
    const fs::path pid_file = f.box.root() / "tool.pid";
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t tool = std::stoi(read_text(pid_file));
    EXPECT_TRUE(::kill(tool, 0) != 0 && errno == ESRCH) << "fastboot still runs";
}

#endif
