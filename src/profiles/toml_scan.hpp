#pragma once
// A light pass over a TOML text that follows its strings, comments, keys, table headers and
// brackets without building a tree. toml++ parses dotted keys, headers, arrays and inline tables
// recursively with no depth limit, so a text nested deep enough (a few hundred kilobytes) ends the
// program with a stack overflow; every text is checked here before it reaches the parser. The same
// pass names the key that a statement writes, for the duplicate-key texts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::toml_read {

struct Span {
    std::size_t begin = 0;  // byte offsets into the source text, end exclusive
    std::size_t end = 0;
};

struct Error {
    std::string message;
    std::optional<Span> span;
    std::vector<std::string> keys;  // innermost first, as the error travelled outwards
};

// Levels of nesting a text may use: every part of a dotted key or header, every array and every
// element of an array of tables counts one. Real profile and menu texts use fewer than ten.
inline constexpr std::size_t kMaxNesting = 128;

// The error at the first key part or bracket that goes deeper than kMaxNesting; nothing when the
// text stays within it (or goes wrong in a way the parser reports itself).
std::optional<Error> check_nesting(std::string_view text);

// A key as a statement writes it: a `key = value` line, a key inside an inline table, or a table
// header.
struct WrittenKey {
    std::vector<std::string> table;  // names of the enclosing tables, outermost first
    std::string name;                // the key's own name, quotes and escapes resolved
    Span span;                       // the key's last part as written
};

// The key of the last statement that starts at or before `offset`.
std::optional<WrittenKey> key_at(std::string_view text, std::size_t offset);

}  // namespace brenvik::toml_read
