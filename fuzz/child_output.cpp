// What a window task's child prints, read as the window reads it: cut into log lines, then the
// running task's title, progress and last line taken from the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/workers/task_output.hpp"
#include "platform/text.hpp"

namespace {

void check_progress(const std::optional<brenvik::gui::Progress>& p) {
    if (p && (p->den == 0 || p->num > p->den || p->percent() < 0 || p->percent() > 100)) __builtin_trap();
}

std::vector<std::string> split(std::string_view bytes, std::size_t piece) {
    brenvik::gui::LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        for (auto& line : splitter.feed(bytes.substr(at, piece))) lines.push_back(std::move(line));
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brenvik;
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the stream arrives in.
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<std::string> lines = split(bytes, bytes.size() + 1);
    // However the stream is cut, the same lines come out.
    if (split(bytes, piece) != lines) __builtin_trap();
    std::string log;
    for (const std::string& line : lines) {
        if (!is_valid_utf8(line) || line.find('\n') != std::string::npos) __builtin_trap();
        check_progress(gui::line_progress(line));
        log += line;
        log += '\n';
    }
    const gui::RunningTask task = gui::running_task(log);
    if (!task.title.ends_with("…") || task.last_line.find('\n') != std::string::npos) __builtin_trap();
    check_progress(task.progress);
    return 0;
}
