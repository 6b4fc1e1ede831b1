// The child-task runner with real child processes: live lines from both streams, end lines,
// standard input, and the stop that ends the child's whole process tree.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "gui/install/status_column.hpp"
#include "gui/workers/task.hpp"
#include "platform/text.hpp"
#include "support/fake_android.hpp"
#include "support/fastboot_emulator.hpp"
#include "support/harness.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
using namespace brenvik::gui;
using namespace std::chrono_literals;

namespace {

struct Runner {
    // Shared with the wake function: the detached workers may outlive the test.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    TaskShared shared{std::make_shared<TaskSlot>(), std::make_shared<TaskLog>(),
                      std::make_shared<UiContext>([w = wakes] { ++*w; })};

    // The task ends with the test, passed or failed, with everything it started.
    ~Runner() { stop_task(shared); }

    void start(const std::string& script, std::optional<std::string> input = std::nullopt) {
        start_task(shared, std::filesystem::path("/bin/sh"), {"-c", script}, std::move(input));
    }
    std::string log() {
        std::lock_guard lock(shared.log->mutex);
        return shared.log->text;
    }
    // Waits until the log holds `text` (the readers may still be writing after the end line). The
    // limits are hang guards, for a machine ten times slower than a quiet one.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
            // The window draws a frame, after which the next request wakes it again.
            shared.ui->begin_frame();
        }
        return false;
    }
    bool wait_until_idle(std::chrono::milliseconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!task_running(*shared.slot)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

std::string echo_of(const std::string& script) { return echo_line({"-c", script}) + "\n"; }

}  // namespace

TEST(TaskRunner, InterleavesBothStreamsInArrivalOrderAndEndsWithXong) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    // Each line comes in a frame of its own (the window coalesces requests within one frame).
    const std::string script = "echo out1; sleep 0.2; echo err1 >&2; sleep 0.2; echo out2; sleep 0.2";
    r.start(script);
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    EXPECT_EQ(r.log(), echo_of(script) + "out1\nerr1\nout2\n✓ Xong\n");
    EXPECT_FALSE(task_running(*r.shared.slot));
    EXPECT_GE(r.wakes->load(), 4);  // every line and the end line ask for a repaint
}

// A process the child leaves running keeps its pipes open: the end line still comes, after the
// child's own last line, without waiting for that process.
TEST(TaskRunner, EndLineFollowsTheLastLineWithoutWaitingForLeftoverProcesses) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    const std::string script = "sleep 120 & echo last";
    r.start(script);
    ASSERT_TRUE(r.wait_for("✓ Xong\n", 60s)) << r.log();
    EXPECT_EQ(r.log(), echo_of(script) + "last\n✓ Xong\n");
}

TEST(TaskRunner, CarriageReturnsAndAFinalLineWithoutLineFeed) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    const std::string script = "printf 'a\\r\\nb\\n10%%\\r20%%\\r30%%\\nlast'";
    r.start(script);
    ASSERT_TRUE(r.wait_for("last\n"));
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    std::string log = r.log();
    EXPECT_NE(log.find(echo_of(script) + "a\nb\n10%\r20%\r30%\nlast\n"), std::string::npos) << log;
}

TEST(TaskRunner, ExitCodesAndEnvironment) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    const std::string script = "echo \"$NO_COLOR$PYTHONUNBUFFERED\"; exit 3";
    r.start(script);
    ASSERT_TRUE(r.wait_for("✗ Kết thúc lỗi (exit status: 3)\n"));
    EXPECT_EQ(r.log(), echo_of(script) + "11\n✗ Kết thúc lỗi (exit status: 3)\n");
}

TEST(TaskRunner, InputIsWrittenThenClosedOrClosedAtOnce) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    const std::string script = "read w; echo \"got:$w\"; read more || echo end";
    r.start(script, "XOA\n");
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    EXPECT_EQ(r.log(), echo_of(script) + "got:XOA\nend\n✓ Xong\n");

    Runner closed;
    const std::string eof_script = "if read w; then echo \"read:$w\"; else echo eof; fi";
    closed.start(eof_script);
    ASSERT_TRUE(closed.wait_for("✓ Xong\n"));
    EXPECT_EQ(closed.log(), echo_of(eof_script) + "eof\n✓ Xong\n");
}

TEST(TaskRunner, OneChildAtATime) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    r.start("sleep 0.5");
    r.start("echo second");
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    EXPECT_EQ(r.log(), echo_of("sleep 0.5") + "✓ Xong\n");
    // Once the slot is empty a new task starts.
    r.start("echo third");
    ASSERT_TRUE(r.wait_for("third\n"));
}

TEST(TaskRunner, StartFailuresLeaveTheEchoAndTheFailureLine) {
    SKIP_ON_WINDOWS("the Unix error wording");
    Runner r;
    start_task(r.shared, std::unexpected(std::string("no path")), {"doctor"}, std::nullopt);
    EXPECT_EQ(r.log(), "» brenvik doctor\nLỗi: no path\n");
    EXPECT_FALSE(task_running(*r.shared.slot));

    Runner missing;
    start_task(missing.shared, std::filesystem::path("/nonexistent/brenvik"), {"doctor"}, std::nullopt);
    EXPECT_EQ(missing.log(), "» brenvik doctor\nLỗi: không chạy được: No such file or directory\n");
    EXPECT_FALSE(task_running(*missing.shared.slot));
}

namespace {
// Alive and not a zombie.
bool process_alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}
}  // namespace

TEST(TaskRunner, StopKillsTheChildAndWhatItStarted) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script, its processes read from /proc");
    Runner r;
    const std::string script = "sleep 30 & echo \"pid:$!\"; wait";
    r.start(script);
    ASSERT_TRUE(r.wait_for("\npid:"));
    std::string log = r.log();
    auto at = log.find("\npid:") + 5;
    int grandchild = std::stoi(log.substr(at, log.find('\n', at) - at));
    ASSERT_TRUE(process_alive(grandchild));

    stop_task(r.shared);
    ASSERT_TRUE(r.wait_for("✗ Kết thúc lỗi (signal: 9 (SIGKILL))\n"));
    EXPECT_NE(r.log().find("Đã yêu cầu dừng.\n✗ Kết thúc lỗi"), std::string::npos) << r.log();
    for (int i = 0; i < 6000 && process_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(grandchild));
    EXPECT_TRUE(r.wait_until_idle());

    // With nothing running, stop does nothing.
    stop_task(r.shared);
    EXPECT_EQ(r.log().find("Đã yêu cầu dừng.", r.log().find("✗")), std::string::npos);
}

// A reader or the waiter that the system refuses to start fails the task's start, as a child that
// cannot start does, and the child already running is ended with what it started, not left
// running unseen.
TEST(TaskRunner, AThreadThatCannotStartFailsTheStartAndEndsTheChild) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script, its processes read from /proc");
    const std::string failure_line = "Lỗi: không chạy được: " + thread_refused_text() + "\n";
    for (int refused : {0, 1, 2}) {  // standard output's reader, standard error's, the waiter
        SCOPED_TRACE(refused);
        test::TempDir dir;
        const auto pid_file = dir / "pid";
        // The sleep outlasts the wait below, so only the end of the child's tree can end it.
        const std::string script = "sleep 300 & echo \"$!\" > '" + pid_file.string() + "'; wait";
        int starts = 0, grandchild = 0;
        Runner r;
        r.shared.start = [&](std::function<void()> body) {
            if (starts++ < refused) return start_detached_thread(std::move(body));
            // Refused once the child runs and has started a process of its own.
            for (int i = 0; i < 6000 && grandchild == 0; ++i) {
                std::string text = std::filesystem::exists(pid_file) ? test::read_text(pid_file) : "";
                if (text.ends_with('\n')) grandchild = std::stoi(text);
                else std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        r.start(script);
        ASSERT_GT(grandchild, 0);
        EXPECT_EQ(starts, refused + 1);
        EXPECT_EQ(r.log(), echo_of(script) + failure_line);
        EXPECT_FALSE(task_running(*r.shared.slot));
        for (int i = 0; i < 6000 && process_alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
        const bool ended = !process_alive(grandchild);
#ifndef _WIN32
        if (!ended) ::kill(grandchild, SIGKILL);  // it ends with the test all the same
#endif
        EXPECT_TRUE(ended);
    }
}

TEST(TaskRunner, ClearEmptiesTheLogWhileLaterLinesStillArrive) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    r.start("echo before; sleep 0.3; echo after");
    ASSERT_TRUE(r.wait_for("before\n"));
    clear_log(*r.shared.log);
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    EXPECT_EQ(r.log(), "after\n✓ Xong\n");
}

TEST(TaskRunner, InputToAChildThatClosedItsInputFailsQuietly) {
    SKIP_ON_WINDOWS("a /bin/sh child and SIGPIPE");
    // The wipe confirmation writes its word after the child may already have given up on its
    // input: the write fails and the window goes on (no SIGPIPE ends it).
    auto child = Child::spawn(ProcessSpec{"/bin/sh", {"-c", "exec 0<&-; echo closed; sleep 1"}}, {});
    ASSERT_TRUE(child.has_value());
    std::string seen;
    std::array<char, 64> buffer;
    while (seen.find("closed\n") == std::string::npos) {
        long n = child->read_stdout(buffer);
        ASSERT_GT(n, 0);
        seen.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_FALSE(child->write_stdin("XOA\n"));
    child->close_stdin();
    EXPECT_TRUE(child->wait().success());
#ifndef _WIN32
    // Nothing of the refused write is left pending for the process either.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
#endif
}

TEST(TaskRunner, OutputWithoutLineFeedsArrivesWholeAtTheEnd) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    // A long progress line redrawn with carriage returns, ended without a line feed, then
    // bytes that are not UTF-8: nothing is lost and the log stays UTF-8.
    Runner r;
    const std::string script =
        "i=0; while [ $i -lt 20000 ]; do printf '%05d\\r' $i; i=$((i+1)); done; printf '\\377end'";
    r.start(script);
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    ASSERT_TRUE(r.wait_for("end\n"));
    std::string log = r.log();
    EXPECT_TRUE(is_valid_utf8(log));
    auto at = log.find("00000\r00001\r");
    ASSERT_NE(at, std::string::npos);
    auto last = log.find("19999\r\xEF\xBF\xBD" "end\n", at);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(last - at, 19999u * 6);  // one line, every value in it
}

TEST(TaskRunner, ATaskOutlivesTheWindowThatReadsIt) {
    SKIP_ON_WINDOWS("the Linux executable and a /bin/sh fastboot");
    // The window closes while `boot` runs: the child's pipes lose their reader. The child and the
    // fastboot it started must still run to their ends instead of dying at their next write.
    test::Sandbox sb;
    const auto image = sb.work() / "boot.img";
    const auto finished = sb.root() / "fastboot-finished";
    test::write_text(image, "image");
    const auto fastboot = sb.bin() / "fastboot";
    test::write_text(fastboot, "#!/bin/sh\n"
                               "case \"$1\" in\n"
                               "  devices) echo 'F1\tfastboot' ;;\n"
                               "  getvar) case \"$2\" in product) echo 'product: sheng' >&2 ;;"
                               " unlocked) echo 'unlocked: yes' >&2 ;; esac ;;\n"
                               "  boot) i=0; while [ $i -lt 20 ]; do echo \"Sending $i\"; echo \"OKAY $i\" >&2;"
                               " i=$((i+1)); done; echo done > '" + finished.string() + "' ;;\n"
                               "esac\n");
    std::filesystem::permissions(fastboot, std::filesystem::perms::owner_all);
    ::setenv("XNU_FASTBOOT", fastboot.string().c_str(), 1);

    auto child = spawn_task_child(sb.exe(), {"boot", "--image", image.string(), "--device", "sheng"});
    ASSERT_TRUE(child) << child.error();
    child->close_stdin();
    (void)child->take_stdout();
    (void)child->take_stderr();
    const ExitStatus status = child->wait();
    EXPECT_TRUE(status.success()) << status.text();
    EXPECT_EQ(test::read_text(finished), "done\n");
}

// fastboot ends its "Sending sparse" line only once the piece is through: the status column reads
// the unfinished line as it arrives, the log takes it once, whole, when it ends.
TEST(TaskRunner, UnfinishedLastLineCountsForProgressAtOnce) {
    SKIP_ON_WINDOWS("the task is a /bin/sh script");
    Runner r;
    const std::string script =
        "printf \"Sending sparse 'tolvex' 1/2 (262140 KB)   \" >&2; sleep 1; printf 'OKAY [  0.975s]\\n' >&2;"
        "printf \"Sending sparse 'tolvex' 2/2 (45060 KB)   \" >&2; sleep 1; printf 'OKAY [  0.177s]\\n' >&2";
    r.start(script);
    auto seen = [&](const gui::Progress& want, const std::string& last_line) {
        auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            auto task = running_task(log_text_with_unfinished(*r.shared.log));
            if (task.progress == want && task.last_line == last_line) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    EXPECT_TRUE(seen({0, 2}, "Sending sparse 'tolvex' 1/2 (262140 KB)"));
    EXPECT_EQ(r.log(), echo_of(script));  // nothing whole yet
    EXPECT_TRUE(seen({1, 2}, "Sending sparse 'tolvex' 2/2 (45060 KB)"));
    ASSERT_TRUE(r.wait_for("✓ Xong\n"));
    EXPECT_EQ(r.log(), echo_of(script) + "Sending sparse 'tolvex' 1/2 (262140 KB)   OKAY [  0.975s]\n"
                                         "Sending sparse 'tolvex' 2/2 (45060 KB)   OKAY [  0.177s]\n✓ Xong\n");
    EXPECT_EQ(log_text_with_unfinished(*r.shared.log), r.log());
}

// As on a console: the prompt the child left unfinished on standard output stands above what the
// tool then printed on standard error, so once a whole line has passed it, it is no last line.
TEST(TaskRunner, AnUnfinishedLineCountsUntilAWholeLinePassesIt) {
    TaskLog log;
    append_stream_output(log, 0, {"» brenvik install"}, "Gõ XOA để đồng ý, phím khác để huỷ: ");
    EXPECT_EQ(running_task(log_text_with_unfinished(log)).last_line, "Gõ XOA để đồng ý, phím khác để huỷ:");
    append_stream_output(log, 1, {}, "Sending sparse 'ipados' 1/2 (262140 KB)   ");
    auto task = running_task(log_text_with_unfinished(log));
    EXPECT_EQ(task.last_line, "Sending sparse 'ipados' 1/2 (262140 KB)");
    EXPECT_EQ(task.progress, (gui::Progress{0, 2}));
    append_stream_output(log, 1, {"Sending sparse 'ipados' 1/2 (262140 KB)   OKAY [  0.975s]", "Finished. Total time: 1.2s"},
                         "");
    EXPECT_EQ(running_task(log_text_with_unfinished(log)).last_line, "Finished. Total time: 1.2s");
    append_stream_output(log, 0, {"Gõ XOA để đồng ý, phím khác để huỷ: Đợi máy vào lại fastboot..."}, "");
    EXPECT_EQ(log_text_with_unfinished(log), log.text);
}

// The window reading a real install: the real executable flashes a root image in two pieces
// through the real fastboot to the emulated phone, which holds each piece for a second; while a
// piece is in flight the status column names it and counts the pieces before it as done.
TEST(TaskRunner, ProgressFollowsARealTwoPieceFlash) {
    SKIP_ON_WINDOWS("the Linux executable and the real fastboot");
    if (!test::FastbootEmulator::available()) GTEST_SKIP() << "no /usr/bin/fastboot";
    test::TempDir dir;
    test::FakeAndroid adb(dir / "adb");  // no adb device
    test::FastbootEmulator phone(dir / "phone", {{"vars",
                                                  {{"product", "sheng"},
                                                   {"unlocked", "yes"},
                                                   {"partition-size:ipados", "0x40000000"}}},
                                                 {"download_delay", 1.0}});
    adb.apply_env();
    phone.apply_env();
    const std::filesystem::path engine = dir / "Engine";
    test::write_text(engine / "sheng/images/27/userdata-root.sparse.img", test::noise(300 * 1048576));
    test::write_text(engine / "sheng/images/27/boot.img", test::boot_image("27"));

    Runner r;
    start_task(r.shared, std::filesystem::path(BRENVIK_EXE), {"install", "--device", "sheng", "--dir", engine.string()},
               "XOA\n");
    std::vector<std::pair<gui::Progress, std::string>> seen;  // each change of what the column shows
    const auto until = std::chrono::steady_clock::now() + 600s;  // a hang guard
    while (task_running(*r.shared.slot) && std::chrono::steady_clock::now() < until) {
        auto task = running_task(log_text_with_unfinished(*r.shared.log));
        if (task.progress && (seen.empty() || seen.back() != std::pair(*task.progress, task.last_line)))
            seen.emplace_back(*task.progress, task.last_line);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(r.wait_for("✓ Xong\n")) << r.log();
    std::string shown;
    for (const auto& [p, line] : seen) shown += fmt::format("{}/{} {}\n", p.num, p.den, line);
    auto first = std::ranges::find(seen, std::pair(gui::Progress{0, 2}, std::string("Sending sparse 'ipados' 1/2 (262140 KB)")));
    auto second = std::ranges::find(seen, std::pair(gui::Progress{1, 2}, std::string("Sending sparse 'ipados' 2/2 (45060 KB)")));
    EXPECT_NE(first, seen.end()) << shown;
    EXPECT_NE(second, seen.end()) << shown;
    EXPECT_LT(first, second) << shown;
    // The log holds each piece's line once, whole.
    const std::string log = r.log();
    EXPECT_NE(log.find("\nSending sparse 'ipados' 1/2 (262140 KB)            OKAY ["), std::string::npos) << log;
    EXPECT_EQ(log.find("Sending sparse 'ipados' 1/2"), log.rfind("Sending sparse 'ipados' 1/2")) << log;
}
