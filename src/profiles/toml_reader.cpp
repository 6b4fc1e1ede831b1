/*
 * Source indexes the start of every line once, turns toml++ line and column positions into byte
 * offsets, and renders an Error either as the caret layout or, when it has no span, as its message
 * plus a dotted key path. The helpers in between build the message texts the readers share. The
 * scalar readers fill strings, integers and text maps and report failures as spans of the node.
 * parse_document runs the nesting scan before toml++ parses, then turns a parse exception into
 * rendered text, rewording repeated keys with the help of key_at.
 */
#include "profiles/toml_reader.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace brenvik::toml_read {

// ---- positions ----

void Source::index_lines() {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '\n') line_starts_.push_back(i + 1);
}

// toml++ counts lines from 1 and columns from 1 in code points.
std::size_t Source::offset_of(toml::source_position pos) const {
    // A line of 0 means toml++ gave no position, so offset 0 is used.
    if (pos.line == 0) return 0;
    // Lines past the indexed ones are clamped to the last line instead of reading past
    // line_starts_.
    std::size_t line = std::min<std::size_t>(pos.line, line_starts_.size()) - 1;
    std::size_t off = line_starts_[line];
    // Steps over column-1 characters, each skipping its UTF-8 continuation bytes, and stops at the
    // line end. E.g. "éx=" at column 3: é takes offsets 0 and 1, x is 2, so the result is 3, the
    // '='.
    for (std::size_t col = 1; col < pos.column && off < text_.size() && text_[off] != '\n'; ++col) {
        ++off;
        while (off < text_.size() && (static_cast<unsigned char>(text_[off]) & 0xC0) == 0x80) ++off;
    }
    return off;
}

Span Source::span_of(const toml::node& node) const {
    // The root table gets an empty span at the document start instead of the span toml++ reports
    // for it.
    if (&node == root_) return Span{0, 0};
    const auto& r = node.source();
    std::size_t b = offset_of(r.begin);
    std::size_t e = offset_of(r.end);
    // The max keeps an end that resolves before the begin from giving a span of negative length.
    return Span{b, std::max(b, e)};
}

Span Source::span_of(const toml::key& key) const {
    const auto& r = key.source();
    std::size_t b = offset_of(r.begin);
    std::size_t e = offset_of(r.end);
    return Span{b, std::max(b, e)};
}

// The length is chosen by the caller: parse errors mark one byte, the duplicate-key lookup only
// needs the offset.
Span Source::span_at(toml::source_position pos, std::size_t length) const {
    std::size_t b = offset_of(pos);
    return Span{b, b + length};
}

std::string Source::render(const Error& error) const {
    if (!error.span) {
        std::string out = error.message + "\n";
        if (!error.keys.empty()) {
            std::string path;
            // Keys are appended innermost first as an error travels outward through with_key, so
            // reading them backwards gives the path from the root, e.g. {"os", "device"} becomes
            // "device.os".
            for (auto it = error.keys.rbegin(); it != error.keys.rend(); ++it) {
                if (!path.empty()) path += '.';
                path += *it;
            }
            out += "in `" + path + "`\n";
        }
        return out;
    }
    // The begin is clamped to the text so a span past the end still lands on the last line.
    const std::size_t begin = std::min(error.span->begin, text_.size());
    // upper_bound finds the first line that starts after begin; the one before it holds begin. It
    // always exists because line_starts_[0] is 0.
    const auto line_it = std::upper_bound(line_starts_.begin(), line_starts_.end(), begin) - 1;
    const std::size_t line_no = static_cast<std::size_t>(line_it - line_starts_.begin()) + 1;
    const std::size_t line_start = *line_it;
    std::size_t line_end = text_.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text_.size();
    std::string_view line = text_.substr(line_start, line_end - line_start);
    // With CRLF line ends, the '\r' is dropped so it is not printed in the quoted line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // The column counts characters, not bytes: every byte that is not a continuation byte before
    // begin adds one.
    std::size_t column = 1;  // in characters
    for (std::size_t i = line_start; i < begin; ++i)
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;

    const std::size_t in_line = begin - line_start;
    const std::size_t room = line.size() > in_line ? line.size() - in_line : 0;
    // The carets cover the span clipped to the rest of the line, and there is at least one caret.
    // E.g. in `os = "27"` a span from 5 to 9 gives four carets.
    const std::size_t carets = std::max<std::size_t>(1, std::min(error.span->end - begin, room));

    const std::string line_text = std::to_string(line_no);
    // The gutter is one wider than the line number, so its bars line up with the " | " after the
    // number.
    const std::string gutter(line_text.size() + 1, ' ');
    std::string out;
    out += fmt::format("TOML parse error at line {}, column {}\n", line_no, column);
    out += gutter + "|\n";
    out += line_text + " | " + std::string(line) + "\n";
    // After the bar come column spaces; the space after "|" in the text line makes column 1 fall
    // under the first character.
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += error.message + "\n";
    return out;
}

// ---- texts ----

namespace {

// Rust-style debug quoting of a string value.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A float the way users see it in these messages: shortest digits, never an exponent, and a
// decimal point for whole numbers ("1.0", "0.0001", "1e300" spelled out).
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", v);
    auto e = s.find_first_of("eE");
    // An exponent form is spelled out by moving the decimal point. E.g. "1.5e-7": digits "15",
    // int_len 1, point -6, so the result is "0." plus six zeros plus "15".
    if (e != std::string::npos) {
        bool neg = s[0] == '-';
        std::string mant = s.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
        int exp = std::stoi(s.substr(e + 1));
        auto dot = mant.find('.');
        std::string digits = mant;
        int int_len = static_cast<int>(mant.size());
        if (dot != std::string::npos) {
            digits = mant.substr(0, dot) + mant.substr(dot + 1);
            int_len = static_cast<int>(dot);
        }
        int point = int_len + exp;
        std::string r;
        if (point <= 0)
            r = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        else if (point >= static_cast<int>(digits.size()))
            r = digits + std::string(static_cast<std::size_t>(point - static_cast<int>(digits.size())), '0');
        else
            r = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        s = (neg ? "-" : "") + r;
    }
    // A whole number gets ".0", e.g. "1" becomes "1.0", and so do the spelled-out large exponents.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

bool is_datetime(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

std::string found_text(const toml::node& node) {
    if (auto s = node.as_string()) return "string " + toml_read::quoted(s->get());
    if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
    if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", float_text(f->get()));
    if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
    if (node.is_array()) return "sequence";
    // Dates and times have no case of their own and fall through to "map".
    return "map";  // tables, inline tables and date-times
}

Error invalid_type(const Source& src, const toml::node& node, std::string_view expected) {
    // The error has no keys yet; the callers add them as it travels outward.
    return Error{fmt::format("invalid type: {}, expected {}", found_text(node), expected), src.span_of(node), {}};
}

// With three or more keys the result is "one of `a`, `b`, `c`"; with none it is "no fields".
std::string expected_fields_text(const std::vector<std::string_view>& keys) {
    auto tick = [](std::string_view k) { return "`" + std::string(k) + "`"; };
    if (keys.empty()) return "no fields";
    if (keys.size() == 1) return tick(keys[0]);
    if (keys.size() == 2) return tick(keys[0]) + " or " + tick(keys[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += tick(keys[i]);
    }
    return out;
}

std::string positional_text(std::string_view name, std::size_t field_count) {
    // E.g. ("Repo", 3) gives "struct Repo with 3 elements".
    return fmt::format("struct {} with {} element{}", name, field_count, field_count == 1 ? "" : "s");
}

std::vector<std::pair<const toml::key*, const toml::node*>> written_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    // Entries are sorted by where their key starts, line then column, so the first error found is
    // the first one written. stable_sort keeps the table's own order when two positions are equal.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// ---- scalar readers ----

Result read_value(const Source& src, const toml::node& node, std::string& out) {
    const auto* s = node.as_string();
    if (!s) return invalid_type(src, node, "a string");
    out = s->get();
    return std::nullopt;
}

Result read_value(const Source& src, const toml::node& node, std::int64_t& out) {
    const auto* i = node.as_integer();
    if (!i) return invalid_type(src, node, "i64");
    out = i->get();
    return std::nullopt;
}

Result read_value(const Source& src, const toml::node& node, std::uint32_t& out) {
    const auto* i = node.as_integer();
    if (!i) return invalid_type(src, node, "u32");
    // Both ends are checked before the narrowing cast, so -1 and 4294967296 give "invalid value"
    // instead of wrapping.
    if (i->get() < 0 || i->get() > 4294967295LL)
        return Error{fmt::format("invalid value: integer `{}`, expected u32", i->get()), src.span_of(node), {}};
    out = static_cast<std::uint32_t>(i->get());
    return std::nullopt;
}

Result read_value(const Source& src, const toml::node& node, std::uint64_t& out) {
    const auto* i = node.as_integer();
    if (!i) return invalid_type(src, node, "u64");
    // Only negatives can fail, because every non-negative i64 fits in a u64.
    if (i->get() < 0)
        return Error{fmt::format("invalid value: integer `{}`, expected u64", i->get()), src.span_of(node), {}};
    out = static_cast<std::uint64_t>(i->get());
    return std::nullopt;
}

Result read_value(const Source& src, const toml::node& node, TextMap& out) {
    // The map is built locally and `out` is only assigned on success, so a failed read leaves it
    // unchanged.
    TextMap map;
    if (const auto* t = node.as_table()) {
        for (const auto& [key, value] : written_order(*t)) {
            std::string text;
            // Every value must be a string; its key is added to the error's path.
            if (auto err = read_value(src, *value, text)) return detail::with_key(std::move(*err), key->str());
            map[std::string(key->str())] = std::move(text);
        }
    } else if (is_datetime(node)) {
        // Seen as a one-entry table under the private date-time key.
        std::ostringstream ss;
        if (auto d = node.as_date()) ss << d->get();
        else if (auto tm = node.as_time()) ss << tm->get();
        else if (auto dt = node.as_date_time()) ss << dt->get();
        // This matches how read_datetime_form sees a date-time where a record is expected.
        map[std::string(kDatetimeKey)] = ss.str();
    } else {
        return invalid_type(src, node, "a map");
    }
    out = std::move(map);
    return std::nullopt;
}

namespace detail {

Error with_key(Error error, std::string_view key) {
    error.keys.emplace_back(key);
    return error;
}

namespace {

// toml++ reports a key written twice as "cannot redefine existing <type> '<key>'", with the key
// garbled when it was quoted and at the value's position. Users get the usual wording; the key and
// its table are taken from the statement written at that position, and the caret marks the key.
std::optional<Error> duplicate_key_error(std::string_view text, const toml::parse_error& e) {
    const std::string_view description = e.description();
    constexpr std::string_view pair = "Error while parsing key-value pair: cannot redefine existing ";
    constexpr std::string_view header = "Error while parsing table header: cannot redefine existing table '";
    // "... as table" and "... as dotted key-value pair" are conflicts of kind, not repeated keys.
    if (!(description.starts_with(pair) || description.starts_with(header)) || !description.ends_with('\''))
        return std::nullopt;
    // The Source is only used to turn the error position into an offset. key_at rescans the text
    // up to that offset and returns the last key statement that began there.
    const Source src(text, nullptr);
    const auto key = key_at(text, src.span_at(e.source().begin, 0).begin);
    if (!key) return std::nullopt;
    std::string table;
    // The names of the enclosing tables are joined with dots. An empty list means the key sits in
    // the document root.
    for (const auto& name : key->table) table += (table.empty() ? "" : ".") + name;
    return Error{table.empty() ? fmt::format("duplicate key `{}` in document root", key->name)
                               : fmt::format("duplicate key `{}` in table `{}`", key->name, table),
                 key->span,
                 {}};
}

}  // namespace

std::expected<toml::table, std::string> parse_document(std::string_view text) {
    // The nesting scan runs before toml++, so a document nested too deep is reported by the
    // scanner's own error and is never parsed.
    if (auto deep = check_nesting(text)) return std::unexpected(Source(text, nullptr).render(*deep));
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        Source src(text, nullptr);
        if (auto dup = duplicate_key_error(text, e)) return std::unexpected(src.render(*dup));
        // Other syntax errors keep toml++'s description, with one caret at its position.
        Error err{std::string(e.description()), src.span_at(e.source().begin, 1), {}};
        return std::unexpected(src.render(err));
    }
}

}  // namespace detail

}  // namespace brenvik::toml_read
