#include "gui/workers/task_output.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace brenvik::gui {
namespace {

// The echo line of a started child begins with this (see echo_line).
constexpr std::string_view kTaskMarker = "» brenvik ";
// Progress is looked for in this many output lines from the end.
constexpr std::size_t kProgressLines = 5;

// Byte offset of the first Unicode white-space character, or the size when there is none.
std::size_t first_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        std::string_view rest = text.substr(i);
        if (trim_start(rest).size() != rest.size()) return i;
    }
    return text.size();
}

// The pieces of `text` between runs of white space.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (text = trim_start(text); !text.empty(); text = trim_start(text)) {
        std::size_t end = first_space(text);
        pieces.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return pieces;
}

std::optional<std::uint64_t> read_decimal(std::string_view digits) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<Progress> percent_rule(std::string_view line) {
    std::size_t sign = line.find('%');
    if (sign == std::string_view::npos) return std::nullopt;
    std::size_t start = sign;
    while (start > 0 && ascii_digit(line[start - 1])) --start;
    if (start == sign) return std::nullopt;
    // The value is clamped to 100, so a run of any length counts: past its leading zeros, more
    // than three digits are always above 100.
    std::string_view digits = line.substr(start, sign - start);
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 3) return Progress{100, 100};
    return Progress{std::min<std::uint64_t>(read_decimal(digits).value_or(0), 100), 100};
}

std::optional<Progress> chunk_rule(std::string_view line) {
    constexpr std::string_view kSparse = "Sending sparse";
    line = trim(line);
    if (!line.starts_with(kSparse)) return std::nullopt;
    for (std::string_view piece : split_spaces(line.substr(kSparse.size()))) {
        std::size_t slash = piece.find('/');
        if (slash == std::string_view::npos) continue;
        auto a = read_decimal(piece.substr(0, slash));
        auto b = read_decimal(piece.substr(slash + 1));
        if (!a || !b || *b == 0) return std::nullopt;
        // "3/12" is said while chunk 3 is being sent: two are done.
        return Progress{std::min(*a == 0 ? 0 : *a - 1, *b), *b};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    // Only the new bytes are searched: a progress line redrawn with carriage returns can grow to
    // megabytes before its line feed, and rescanning it for every read would cost quadratic time.
    std::size_t search = pending_.size();
    pending_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = pending_.find('\n', search);
        if (nl == std::string::npos) break;
        std::size_t end = nl;
        if (end > start && pending_[end - 1] == '\r') --end;
        lines.push_back(decode_utf8_lossy(std::string_view(pending_).substr(start, end - start)));
        start = nl + 1;
        search = start;
    }
    pending_.erase(0, start);
    return lines;
}

std::string LineSplitter::unfinished() const { return decode_utf8_lossy(pending_); }

std::optional<std::string> LineSplitter::finish() {
    if (pending_.empty()) return std::nullopt;
    std::string last = decode_utf8_lossy(pending_);
    pending_.clear();
    return last;
}

int Progress::percent() const {
    return static_cast<int>(static_cast<unsigned __int128>(num) * 100 / den);
}

std::optional<Progress> line_progress(std::string_view line) {
    if (auto p = percent_rule(line)) return p;
    return chunk_rule(line);
}

std::string_view task_title(std::string_view word) {
    if (word == "pull") return "Đang tải bản dựng";
    if (word == "boot") return "Đang khởi động";
    if (word == "doctor") return "Đang kiểm tra công cụ";
    if (word == "install") return "Đang cài đặt";
    return "Đang chạy";
}

RunningTask running_task(std::string_view log_text) {
    // The marker counts only where it begins a line, as the echo line does: inside a line it is
    // text a server wrote (a build's profile), not a task.
    std::string_view tail = log_text;
    for (std::size_t at = log_text.rfind(kTaskMarker); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : log_text.rfind(kTaskMarker, at - 1)) {
        if (at == 0 || log_text[at - 1] == '\n') {
            tail = log_text.substr(at + kTaskMarker.size());
            break;
        }
    }

    std::string_view rest = trim_start(tail);
    RunningTask task;
    task.title = fmt::format("{}…", task_title(rest.substr(0, first_space(rest))));

    // Only the last few kept lines matter: walk the tail backwards.
    std::vector<std::string_view> kept;  // from the last one backwards
    std::string_view remaining = tail;
    while (!remaining.empty() && kept.size() < kProgressLines) {
        std::size_t nl = remaining.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? remaining : remaining.substr(nl + 1);
        remaining = nl == std::string_view::npos ? std::string_view() : remaining.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!trim(line).empty()) kept.push_back(line);
    }
    for (std::string_view line : kept)
        if ((task.progress = line_progress(line))) break;
    if (!kept.empty()) task.last_line = std::string(trim(kept.front()));
    return task;
}

}  // namespace brenvik::gui
