#include "gui/workers/task.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace brenvik::gui {

void append_log(TaskLog& log, std::string_view text) {
    std::lock_guard lock(log.mutex);
    log.text.append(text);
    log.text.push_back('\n');
}

void clear_log(TaskLog& log) {
    std::lock_guard lock(log.mutex);
    log.text.clear();
    for (auto& line : log.unfinished) line.clear();
    ++log.generation;
}

void append_stream_output(TaskLog& log, std::size_t stream, const std::vector<std::string>& lines,
                          std::string unfinished) {
    std::lock_guard lock(log.mutex);
    for (const auto& line : lines) {
        log.text.append(line);
        log.text.push_back('\n');
    }
    if (!lines.empty()) log.whole_at = ++log.clock;
    if (unfinished != log.unfinished[stream]) {
        log.unfinished[stream] = std::move(unfinished);
        log.unfinished_at[stream] = ++log.clock;
    }
}

std::string log_text_with_unfinished(TaskLog& log) {
    std::lock_guard lock(log.mutex);
    std::string text = log.text;
    std::array<std::size_t, 2> order{0, 1};
    if (log.unfinished_at[1] < log.unfinished_at[0]) std::swap(order[0], order[1]);
    for (std::size_t stream : order) {
        if (log.unfinished[stream].empty() || log.unfinished_at[stream] < log.whole_at) continue;
        text.append(log.unfinished[stream]);
        text.push_back('\n');
    }
    return text;
}

bool task_running(TaskSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.child.has_value();
}

std::string end_line(const ExitStatus& status) {
    if (status.success()) return "✓ Xong";
    return fmt::format("✗ Kết thúc lỗi ({})", status.text());
}

std::string echo_line(const std::vector<std::string>& args) {
    // The arguments may carry server text (a build's profile): one line, shown by the outside-text
    // rule, so that a line feed cannot forge a second echo line.
    return fmt::format("» brenvik {}", shown_server_text(fmt::format("{}", fmt::join(args, " "))));
}

void output_reader_worker(PipeReader stream, std::size_t index, TaskLogHandle log, UiHandle ui,
                          OpenStreams open_streams) {
    LineSplitter splitter;
    std::array<char, 8192> buffer;
    for (;;) {
        long n = stream.read(buffer);
        if (n <= 0) break;  // end of stream, or a failed read: the reader ends quietly
        auto lines = splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        append_stream_output(*log, index, lines, splitter.unfinished());
        ui->request_repaint();
    }
    std::vector<std::string> last;
    if (auto piece = splitter.finish()) last.push_back(std::move(*piece));
    append_stream_output(*log, index, last, std::string());
    ui->request_repaint();
    open_streams->fetch_sub(1);
}

void task_waiter_worker(TaskSlotHandle slot, TaskLogHandle log, UiHandle ui, OpenStreams open_streams) {
    std::optional<ExitStatus> status;
    while (!status) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard slot_lock(slot->mutex);
        if (!slot->child) return;
        status = slot->child->try_wait();
    }
    // The child's last lines may still be in its pipes: let the readers drain them so the end line
    // comes last. The wait is bounded, because a process the child left running (adb's server) can
    // keep the pipes open.
    for (int i = 0; i < 50 && open_streams->load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard slot_lock(slot->mutex);
    append_log(*log, end_line(*status));
    slot->child.reset();
    ui->request_repaint();
}

std::expected<Child, std::string> spawn_task_child(const std::filesystem::path& program,
                                                   std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = utf8_of_path(program);
    spec.args = std::move(args);
    spec.env = {{"NO_COLOR", "1"}, {"PYTHONUNBUFFERED", "1"}};
    Child::Options options;
    // Its own process group, so that "Dừng" reaches everything the child starts.
    options.own_process_group = true;
    // A flash must not die half-written because the window closed and took the pipes with it.
    options.outlive_reader = true;
    return Child::spawn(spec, options);
}

namespace {

void log_start_failure(TaskLog& log, std::string_view reason) {
    append_log(log, fmt::format("Lỗi: không chạy được: {}", reason));
}

bool start_reader(const TaskShared& shared, PipeReader stream, std::size_t index, const OpenStreams& open_streams) {
    // A thread's body must be copyable; the stream is not, so the body holds it through a pointer.
    return shared.start([stream = std::make_shared<PipeReader>(std::move(stream)), index, log = shared.log,
                         ui = shared.ui, open_streams] {
        output_reader_worker(std::move(*stream), index, log, ui, open_streams);
    });
}

// A child without its readers or its waiter would run unseen, its end never noticed: it is ended,
// with everything it started, and the start fails as one that the system refused.
void end_unwatched_child(const TaskShared& shared, Child child) {
    if (child.kill_tree()) child.wait();
    log_start_failure(*shared.log, thread_refused_text());
}

}  // namespace

void start_task(const TaskShared& shared, const std::expected<std::filesystem::path, std::string>& program,
                std::vector<std::string> args, std::optional<std::string> input) {
    if (task_running(*shared.slot)) return;
    append_log(*shared.log, echo_line(args));
    shared.ui->request_repaint();
    if (!program) {
        append_log(*shared.log, fmt::format("Lỗi: {}", program.error()));
        return;
    }
    auto child = spawn_task_child(*program, std::move(args));
    if (!child) {
        log_start_failure(*shared.log, child.error());
        return;
    }
    // The only input ever passed is a few bytes, far below a pipe's capacity: this cannot block.
    if (input) child->write_stdin(*input);
    child->close_stdin();
    auto open_streams = std::make_shared<std::atomic<int>>(2);
    if (!start_reader(shared, child->take_stdout(), 0, open_streams) ||
        !start_reader(shared, child->take_stderr(), 1, open_streams)) {
        end_unwatched_child(shared, std::move(*child));
        return;
    }
    {
        std::lock_guard lock(shared.slot->mutex);
        shared.slot->child = std::move(*child);
    }
    if (!shared.start([slot = shared.slot, log = shared.log, ui = shared.ui, open_streams] {
            task_waiter_worker(slot, log, ui, open_streams);
        })) {
        std::optional<Child> stored;
        {
            std::lock_guard lock(shared.slot->mutex);
            stored.swap(shared.slot->child);
        }
        end_unwatched_child(shared, std::move(*stored));
    }
}

void stop_task(const TaskShared& shared) {
    std::lock_guard slot_lock(shared.slot->mutex);
    if (!shared.slot->child) return;
    // A failure to kill is not reported: the task keeps running and "Dừng" stays available.
    (void)shared.slot->child->kill_tree();
    append_log(*shared.log, "Đã yêu cầu dừng.");
    shared.ui->request_repaint();
}

}  // namespace brenvik::gui
