// The process layer with real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.hpp"
#include "support/skip_on_windows.hpp"
#include "support/temp_dir.hpp"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

CapturedOutput sh(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
    auto r = run_captured({"sh", {"-c", script}, std::move(env), {}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : CapturedOutput{};
}

}  // namespace

TEST(Process, CapturesBothStreamsAndTheStatus) {
    SKIP_ON_WINDOWS("a /bin/sh script and Unix exit statuses; tests/windows covers the Windows process layer");
    auto r = sh("printf 'out\\n'; printf 'err\\377\\n' >&2; exit 3");
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\xEF\xBF\xBD\n");
    EXPECT_FALSE(r.status.success());
    EXPECT_EQ(r.status.text(), "exit status: 3");
    EXPECT_TRUE(sh("true").status.success());
}

TEST(Process, StandardInputIsClosed) {
    SKIP_ON_WINDOWS("a /bin/sh script; tests/windows covers the Windows process layer");
    auto r = sh("if read line; then echo got; else echo eof; fi");
    EXPECT_EQ(r.out, "eof\n");
}

// A child in a session of its own leads it and its process group, and has no terminal to read.
TEST(Process, OwnSessionLeavesTheTerminalBehind) {
    SKIP_ON_WINDOWS("sessions and /proc are Unix's");
    const std::string script = "read -r pid comm state ppid group session tty rest < /proc/$$/stat; "
                               "echo \"$pid $group $session $tty\"";
    ProcessSpec spec{"sh", {"-c", script}, {}, {}};
    spec.own_session = true;
    auto alone = run_captured(spec);
    ASSERT_TRUE(alone) << alone.error();
    std::istringstream fields(alone->out);
    long pid = 0, group = 0, session = 0, tty = -1;
    fields >> pid >> group >> session >> tty;
    EXPECT_GT(pid, 0) << alone->out;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(tty, 0);
    std::istringstream shared(sh(script).out);
    shared >> pid >> group >> session;
    EXPECT_NE(session, pid);
}

TEST(Process, SignalsAreNamed) {
    SKIP_ON_WINDOWS("Unix signals; tests/windows covers the Windows process layer");
    EXPECT_EQ(sh("kill -KILL $$").status.text(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(sh("kill -TERM $$").status.text(), "signal: 15 (SIGTERM)");
}

TEST(Process, MissingProgramIsAStartFailureNotAnExitStatus) {
    SKIP_ON_WINDOWS("the Unix error wording; tests/windows covers the Windows process layer");
    auto r = run_captured({"brenvik-no-such-program", {}, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
    auto i = run_inherited({"/nonexistent/tool", {}, {}, {}});
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), "No such file or directory");
}

TEST(Process, EnvironmentAndWorkingFolder) {
    SKIP_ON_WINDOWS("a /bin/sh script as the tool; tests/windows covers the Windows process layer");
    test::TempDir temp;
    const fs::path& dir = temp.path();
    fs::create_directories(dir / "bin");
    {
        std::ofstream tool(dir / "bin" / "brenvik-probe-tool");
        tool << "#!/bin/sh\necho \"probe $GREETING $(pwd)\"\n";
    }
    fs::permissions(dir / "bin" / "brenvik-probe-tool", fs::perms::owner_all);
    // A bare name is found on the PATH given to the child.
    auto r = run_captured({"brenvik-probe-tool",
                           {},
                           {{"GREETING", "xin chào"}, {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}},
                           dir});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "probe xin chào " + fs::canonical(dir).string() + "\n");
}

TEST(Process, KillTreeReachesGrandchildren) {
    SKIP_ON_WINDOWS("/bin/sh and process groups; tests/windows covers the Windows process layer");
    auto child = Child::spawn({"sh", {"-c", "sleep 30 & sleep 30; echo never"}, {}, {}},
                              {.pipe_stdin = true, .pipe_stdout = true, .pipe_stderr = true, .own_process_group = true});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->kill_tree());
    ExitStatus st = child->wait();
    EXPECT_EQ(st.text(), "signal: 9 (SIGKILL)");
    // The grandchild held the output pipe open; once the group is gone the stream ends.
    char buf[64];
    EXPECT_EQ(child->read_stdout(buf), 0);
}

TEST(Process, WindowsExitCodeWording) {
    EXPECT_EQ(windows_exit_code_text(0), "exit code: 0");
    EXPECT_EQ(windows_exit_code_text(1), "exit code: 1");
    EXPECT_EQ(windows_exit_code_text(0x7fffffffu), "exit code: 2147483647");
    EXPECT_EQ(windows_exit_code_text(0xc0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(windows_exit_code_text(0x80000000u), "exit code: 0x80000000");
}

// A watched run hands over each piece as it arrives, stream by stream, and ends the child when the
// watcher says so; a program the child left running with its pipes does not hold the run.
TEST(Process, WatchedRunPassesPiecesOnAndEndsTheChildOnRequest) {
    SKIP_ON_WINDOWS("the child is a /bin/sh script; tests/windows covers the Windows process layer");
    std::vector<std::pair<int, std::string>> pieces;
    int quiet_calls = 0;
    OutputWatch watch;
    watch.output = [&](int stream, std::string_view bytes) { pieces.emplace_back(stream, std::string(bytes)); };
    watch.on_quiet = [&]() -> std::optional<std::chrono::milliseconds> {
        ++quiet_calls;
        if (!pieces.empty() && pieces.back().second == "waiting\n") return std::nullopt;
        return std::chrono::milliseconds(50);
    };
    const auto started = std::chrono::steady_clock::now();
    auto st = run_watched({"sh", {"-c", "printf part; sleep 0.3; echo waiting >&2; sleep 60"}, {}, {}}, watch);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->text(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(pieces, (std::vector<std::pair<int, std::string>>{{1, "part"}, {2, "waiting\n"}}));
    EXPECT_GE(quiet_calls, 2);  // quiet while "part" stood alone, then the request to end
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    pieces.clear();
    watch.on_quiet = [] { return std::optional(std::chrono::milliseconds(50)); };
    st = run_watched({"sh", {"-c", "sleep 30 & echo done; exit 4"}, {}, {}}, watch);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->text(), "exit status: 4");
    EXPECT_EQ(pieces, (std::vector<std::pair<int, std::string>>{{1, "done\n"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    EXPECT_FALSE(run_watched({"/nonexistent/tool", {}, {}, {}}, watch));
}

// The child's end ends the run, captured or watched: a program it left writing into its pipes
// holds nothing, and what the child wrote just before its end is never lost. (The writer left
// behind finds the pipe closed at its next write.)
TEST(Process, TheChildsEndEndsTheRunWhateverItLeftWriting) {
    SKIP_ON_WINDOWS("the child is a /bin/sh script; tests/windows covers the Windows process layer");
    const std::string script = "(while :; do echo tick; sleep 0.05; done) & sleep 0.1; printf 'last words'; exit 3";
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        auto captured = run_captured({"sh", {"-c", script}, {}, {}});
        ASSERT_TRUE(captured);
        EXPECT_EQ(captured->status.text(), "exit status: 3");
        EXPECT_NE(captured->out.find("last words"), std::string::npos) << captured->out;

        std::string seen;
        OutputWatch watch;
        watch.output = [&](int, std::string_view bytes) { seen.append(bytes); };
        auto watched = run_watched({"sh", {"-c", script}, {}, {}}, watch);
        ASSERT_TRUE(watched);
        EXPECT_EQ(watched->text(), "exit status: 3");
        EXPECT_NE(seen.find("last words"), std::string::npos) << seen;
    }
    // A hang guard: the writers never stop by themselves.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}
