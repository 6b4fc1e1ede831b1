#pragma once
// Child tasks: the window runs its own executable with console arguments, one child at a time,
// and shows what the child prints in a shared log.
//
// Lock order: when both are held, the task slot's lock is taken before the log's. Nothing takes
// the slot's lock while it holds the log's.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/ui_context.hpp"
#include "platform/process.hpp"

namespace brenvik::gui {

// The one running child, or nothing. Only the task starter fills it and only the waiter empties it.
struct TaskSlot {
    std::mutex mutex;
    std::optional<Child> child;
};

// The log: UTF-8 text made of lines, each ending in a line feed. Grows until the user clears it.
struct TaskLog {
    std::mutex mutex;
    std::string text;
    // Counts clears, so that a view can tell "more text" from "new text" without comparing it.
    std::uint64_t generation = 0;
};

using TaskSlotHandle = std::shared_ptr<TaskSlot>;
using TaskLogHandle = std::shared_ptr<TaskLog>;

// Appends the text and one line feed, under the log's lock.
void append_log(TaskLog& log, std::string_view text);
// Empties the log, under its lock.
void clear_log(TaskLog& log);
// True while the slot holds a child (takes the slot's lock briefly).
bool task_running(TaskSlot& slot);

// The line that ends a task in the log: "✓ Xong", or "✗ Kết thúc lỗi ({})" with the host's
// exit-status text.
std::string end_line(const ExitStatus& status);

// The echo line written before a child starts: "» brenvik " and the arguments, space-separated.
std::string echo_line(const std::vector<std::string>& args);

// Splits a byte stream into log lines: a line ends at a line feed, which is removed together with
// one carriage return standing just before it; other carriage returns stay. Bytes that are not
// UTF-8 become U+FFFD.
class LineSplitter {
public:
    // Feeds a piece of the stream; returns the lines it completed.
    std::vector<std::string> feed(std::string_view bytes);
    // At the end of the stream: the final piece without a line feed, if any.
    std::optional<std::string> finish();

private:
    std::string pending_;
};

struct TaskShared {
    TaskSlotHandle slot;
    TaskLogHandle log;
    UiHandle ui;
};

// Starts the child of a task with piped streams; it and what it starts keep running when the
// reading side goes away (the window closes), and "Dừng" reaches them all.
std::expected<Child, std::string> spawn_task_child(const std::filesystem::path& program,
                                                   std::vector<std::string> args);

// Starts `program` with `args` as a child task, unless one is running (then nothing happens).
// Writes the echo line first; on a start failure writes the failure line and leaves the slot
// empty. `program` carries the error text when the executable's own path is unknown.
void start_task(const TaskShared& shared, const std::expected<std::filesystem::path, std::string>& program,
                std::vector<std::string> args, std::optional<std::string> input);

// "Dừng": kills the running child with everything it started and notes the request in the log.
// The waiter then writes the end line.
void stop_task(const TaskShared& shared);

// Worker bodies (started detached by start_task). `OpenStreams` counts the child's output streams
// whose readers have not ended yet.
using OpenStreams = std::shared_ptr<std::atomic<int>>;
void output_reader_worker(PipeReader stream, TaskLogHandle log, UiHandle ui, OpenStreams open_streams);
void task_waiter_worker(TaskSlotHandle slot, TaskLogHandle log, UiHandle ui, OpenStreams open_streams);

}  // namespace brenvik::gui
