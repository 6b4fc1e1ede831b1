// A task's log lines: the child's byte stream split into lines, and the lines the window writes
// before and after a child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/workers/task.hpp"
#include "support/skip_on_windows.hpp"

using namespace brenvik;
using namespace brenvik::gui;

TEST(LogLines, SplitAtLineFeedsKeepingInnerCarriageReturns) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"a\r\nb\n"}, {"a", "b"}},
        {{"10%\r20%\r30%\n"}, {"10%\r20%\r30%"}},
        {{"one\ntwo"}, {"one", "two"}},  // the last piece without a line feed is a line too
        {{"\n\n"}, {"", ""}},
        {{"par", "tial\r", "\nnext\n"}, {"partial", "next"}},
        {{"x\r\r\n"}, {"x\r"}},                                // only one carriage return goes
        {{"bad \xff byte\n"}, {"bad \xEF\xBF\xBD byte"}},       // invalid UTF-8 becomes U+FFFD
        {{"vi\xE1\xBB", "\x87t\n"}, {"vi\xE1\xBB\x87t"}},       // a character split across reads
    };
    for (const auto& c : cases) {
        LineSplitter s;
        std::vector<std::string> got;
        for (const auto& p : c.pieces)
            for (auto& l : s.feed(p)) got.push_back(l);
        if (auto last = s.finish()) got.push_back(*last);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(LogLines, EndAndEchoLines) {
    SKIP_ON_WINDOWS("the Unix exit-status wording");
    EXPECT_EQ(end_line(ExitStatus{true, 0}), "✓ Xong");
    EXPECT_EQ(end_line(ExitStatus{true, 3}), "✗ Kết thúc lỗi (exit status: 3)");
    ExitStatus killed{false, 0, 9};
    EXPECT_EQ(end_line(killed), "✗ Kết thúc lỗi (signal: 9 (SIGKILL))");
    EXPECT_EQ(echo_line({"install", "--from", "/a b", "--device", "x", "--dir", "/e"}),
              "» brenvik install --from /a b --device x --dir /e");
}
