// The test binaries' own clean-up: what a test started, and what that started and left behind,
// is ended with the test.
#ifndef _WIN32

#include "support/process_reaper.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/process.hpp"

using namespace brenvik;

namespace {

bool running(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

// A shell that starts a process in the background and ends: the process is an orphan, which
// the test process takes in, and a child that is still running has one of its own.
TEST(ProcessReaper, EndsChildrenGrandchildrenAndOrphans) {
    auto orphan = run_captured({"/bin/sh", {"-c", "sleep 600 >/dev/null 2>&1 & echo $!"}, {}, {}});
    ASSERT_TRUE(orphan && orphan->status.success());
    const long orphan_pid = std::stol(orphan->out);
    auto parent = Child::spawn({"/bin/sh", {"-c", "sleep 600 & echo $!; wait"}, {}, {}},
                               {.pipe_stdin = false, .pipe_stdout = true, .pipe_stderr = false});
    ASSERT_TRUE(parent);
    std::string line;
    char c;
    while (parent->read_stdout({&c, 1}) == 1 && c != '\n') line.push_back(c);
    const long grandchild_pid = std::stol(line);
    ASSERT_TRUE(running(orphan_pid));
    ASSERT_TRUE(running(grandchild_pid));

    test::end_processes_below();
    EXPECT_FALSE(running(orphan_pid));
    EXPECT_FALSE(running(grandchild_pid));
    EXPECT_FALSE(running(parent->pid()));
    EXPECT_FALSE(parent->wait().exited);  // killed, not ended by itself
}

#endif
