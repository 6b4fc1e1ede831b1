#pragma once
// Child tasks: the window runs its own executable with console arguments, one child at a time,
// and shows what the child prints in a shared log.
//
// Lock order: when both are held, the task slot's lock is taken before the log's. Nothing takes
// the slot's lock while it holds the log's.
#include <array>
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
#include "gui/workers/task_output.hpp"
#include "platform/process.hpp"
#include "platform/threads.hpp"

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
    // The unfinished last line of each output stream (standard output, standard error) of the
    // running child. fastboot writes "Sending sparse 'x' 1/2 (262140 KB)" when the piece starts
    // and ends the line only once the piece is through, so the status column reads these as soon
    // as they arrive; the log shows the line, whole, when it ends.
    std::array<std::string, 2> unfinished;
    // When each unfinished line last changed and when a whole line last arrived, on one counter:
    // an unfinished line counts only until a whole line passes it, as on a console, where a
    // prompt stays above the tool lines printed after it.
    std::array<std::uint64_t, 2> unfinished_at{};
    std::uint64_t whole_at = 0;
    std::uint64_t clock = 0;
};

using TaskSlotHandle = std::shared_ptr<TaskSlot>;
using TaskLogHandle = std::shared_ptr<TaskLog>;

// Appends the text and one line feed, under the log's lock.
void append_log(TaskLog& log, std::string_view text);
// Empties the log, under its lock.
void clear_log(TaskLog& log);
// Appends the lines one stream completed and notes its unfinished last line, under one lock, so
// that no reader sees a line twice or not at all.
void append_stream_output(TaskLog& log, std::size_t stream, const std::vector<std::string>& lines,
                          std::string unfinished);
// The log's text followed by the unfinished lines, each ended by a line feed: what the status
// column reads.
std::string log_text_with_unfinished(TaskLog& log);
// True while the slot holds a child (takes the slot's lock briefly).
bool task_running(TaskSlot& slot);

// The line that ends a task in the log: "✓ Xong", or "✗ Kết thúc lỗi ({})" with the host's
// exit-status text.
std::string end_line(const ExitStatus& status);

// The echo line written before a child starts: "» brenvik " and the arguments, space-separated.
std::string echo_line(const std::vector<std::string>& args);

struct TaskShared {
    TaskSlotHandle slot;
    TaskLogHandle log;
    UiHandle ui;
    // Starts the task's readers and waiter.
    ThreadStarter start = start_detached_thread;
};

// Starts the child of a task with piped streams; it and what it starts keep running when the
// reading side goes away (the window closes), and "Dừng" reaches them all.
std::expected<Child, std::string> spawn_task_child(const std::filesystem::path& program,
                                                   std::vector<std::string> args);

// Starts `program` with `args` as a child task, unless one is running (then nothing happens).
// Writes the echo line first; on a start failure writes the failure line and leaves the slot
// empty. `program` carries the error text when the executable's own path is unknown. A reader or
// the waiter that cannot start is a start failure too: the child, already running, is ended with
// everything it started rather than left running unseen.
void start_task(const TaskShared& shared, const std::expected<std::filesystem::path, std::string>& program,
                std::vector<std::string> args, std::optional<std::string> input);

// "Dừng": kills the running child with everything it started and notes the request in the log.
// The waiter then writes the end line.
void stop_task(const TaskShared& shared);

// Worker bodies (started detached by start_task). `OpenStreams` counts the child's output streams
// whose readers have not ended yet.
using OpenStreams = std::shared_ptr<std::atomic<int>>;
// `index` 0 reads standard output, 1 standard error.
void output_reader_worker(PipeReader stream, std::size_t index, TaskLogHandle log, UiHandle ui,
                          OpenStreams open_streams);
void task_waiter_worker(TaskSlotHandle slot, TaskLogHandle log, UiHandle ui, OpenStreams open_streams);

}  // namespace brenvik::gui
