#pragma once
// How the window reads a child task's output: the stream cut into log lines, and the running
// task's title, progress and last line read back from the log. Outside input (whatever the child
// and the tools it runs print), kept apart from drawing and processes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::gui {

// Splits a byte stream into log lines: a line ends at a line feed, which is removed together with
// one carriage return standing just before it; other carriage returns stay. Bytes that are not
// UTF-8 become U+FFFD.
class LineSplitter {
public:
    // Feeds a piece of the stream; returns the lines it completed.
    std::vector<std::string> feed(std::string_view bytes);
    // At the end of the stream: the final piece without a line feed, if any.
    std::optional<std::string> finish();
    // The bytes of the line not yet ended, as text.
    std::string unfinished() const;

private:
    std::string pending_;
};

// A task's progress as a fraction num / den (num <= den, den > 0), kept whole so that its
// percentage is exact.
struct Progress {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    double fraction() const { return static_cast<double>(num) / static_cast<double>(den); }
    int percent() const;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// The progress one output line tells: a percentage ("12%"), else a sparse chunk being sent
// ("Sending sparse 'x' 3/12" means chunk 2 of 12 is done).
std::optional<Progress> line_progress(std::string_view line);

// The title of a running task, by the command word it was started with.
std::string_view task_title(std::string_view command_word);

struct RunningTask {
    std::string title;  // "Đang chạy…" and the like
    std::optional<Progress> progress;
    std::string last_line;
};
// Reads the running task from the log: the text after the last echo line of a started child.
RunningTask running_task(std::string_view log_text);

}  // namespace brenvik::gui
