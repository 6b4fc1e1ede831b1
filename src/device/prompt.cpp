#include "device/prompt.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/text.hpp"

namespace brenvik {

std::string prompt_line(std::string_view prompt) {
    print_out("{}", prompt);
    std::fflush(stdout);
    std::string line;
    for (;;) {
        int c = std::getc(stdin);
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // A line that is not UTF-8 is a read error: nothing of it counts as the answer.
    if (!is_valid_utf8(line)) return {};
    return unwrap_answer(line);
}

std::string unwrap_answer(std::string_view line) {
    std::string_view s = trim(line);
    auto is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!s.empty() && is_quote(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_quote(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace brenvik
