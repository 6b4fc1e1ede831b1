#include "profiles/toml_scan.hpp"

namespace brenvik::toml_read {
namespace {

// One key part as written, with its name resolved.
struct Part {
    std::string name;
    Span span;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a bare key or an unquoted value. Anything else counts as part of it, so the
// pass never stops before the parser would.
bool ends_bare_key(char c) {
    return is_blank(c) || c == '.' || c == '=' || c == '"' || c == '\'' || c == '#' || c == '[' || c == ']' ||
           c == '{' || c == '}' || c == ',' || c == '\n' || c == '\r';
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The name of a basic-string key: escapes resolved; a malformed escape is kept as written.
std::string unescape(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'u':
            case 'U': {
                const std::size_t digits = e == 'u' ? 4 : 8;
                unsigned long cp = 0;
                bool ok = i + digits < body.size();
                for (std::size_t k = 1; ok && k <= digits; ++k) {
                    const char h = body[i + k];
                    const int v = h >= '0' && h <= '9' ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                    if (v < 0) ok = false;
                    cp = cp * 16 + static_cast<unsigned long>(v < 0 ? 0 : v);
                }
                if (!ok || cp > 0x10FFFF) {
                    out += '\\';
                    out += e;
                    break;
                }
                append_utf8(out, cp);
                i += digits;
                break;
            }
            default:
                out += '\\';
                out += e;
        }
    }
    return out;
}

class Scanner {
public:
    Scanner(std::string_view text, std::size_t stop) : t_(text), stop_(stop) {}

    // Walks the text up to its end, its first malformed spot, the first statement after `stop`, or
    // the first place nested too deep.
    void run() {
        std::vector<std::string> table;
        std::size_t table_depth = 0;
        while (true) {
            skip_gaps();
            if (i_ >= t_.size() || i_ > stop_) return;
            std::vector<Part> parts;
            if (t_[i_] == '[') {
                const bool array = i_ + 1 < t_.size() && t_[i_ + 1] == '[';
                i_ += array ? 2 : 1;
                // An array of tables adds its element's level below the key.
                if (!read_key(parts, array ? 1 : 0)) return;
                skip_blanks();
                if (!take(']') || (array && !take(']'))) return;
                note(table_of({}, parts), parts);
                table = table_of({}, parts);
                table.push_back(parts.back().name);
                table_depth = parts.size() + (array ? 1 : 0);
                continue;
            }
            if (!read_key(parts, table_depth)) return;
            skip_blanks();
            if (!take('=')) return;
            note(table_of(table, parts), parts);
            std::vector<std::string> path = table_of(table, parts);
            path.push_back(parts.back().name);
            if (!read_value(table_depth + parts.size(), std::move(path))) return;
        }
    }

    std::optional<Error> too_deep;
    std::optional<WrittenKey> last;

private:
    struct Frame {
        bool table;         // an inline table, else an array
        std::size_t depth;  // level of the table or array itself
        std::vector<std::string> path;
    };

    static std::vector<std::string> table_of(std::vector<std::string> base, const std::vector<Part>& parts) {
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) base.push_back(parts[k].name);
        return base;
    }

    void note(std::vector<std::string> table, const std::vector<Part>& parts) {
        last = WrittenKey{std::move(table), parts.back().name, parts.back().span};
    }

    bool take(char c) {
        if (i_ >= t_.size() || t_[i_] != c) return false;
        ++i_;
        return true;
    }

    void skip_blanks() {
        while (i_ < t_.size() && is_blank(t_[i_])) ++i_;
    }

    // Blanks, line ends and comments. Taken everywhere between tokens, which is looser than TOML:
    // the pass must never lose track where the parser goes on.
    void skip_gaps() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (is_blank(c) || c == '\n' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                while (i_ < t_.size() && t_[i_] != '\n') ++i_;
            } else {
                return;
            }
        }
    }

    // A string at i_ (on its quote), single-line or multi-line; false when it does not end.
    bool skip_string() {
        const char q = t_[i_];
        const bool escapes = q == '"';
        if (t_.substr(i_, 3) == std::string(3, q)) {
            i_ += 3;
            while (i_ < t_.size()) {
                if (escapes && t_[i_] == '\\') {
                    i_ += 2;
                } else if (t_[i_] == q) {
                    // Up to two quotes before the closing three belong to the text.
                    std::size_t run = 0;
                    while (i_ < t_.size() && t_[i_] == q) ++i_, ++run;
                    if (run >= 3) return true;
                } else {
                    ++i_;
                }
            }
            return false;
        }
        for (++i_; i_ < t_.size() && t_[i_] != '\n'; ++i_) {
            if (escapes && t_[i_] == '\\') {
                ++i_;
            } else if (t_[i_] == q) {
                ++i_;
                return true;
            }
        }
        return false;
    }

    // A dotted key; false when none is there, it is malformed or it nests too deep (levels below
    // `depth` are already taken).
    bool read_key(std::vector<Part>& parts, std::size_t depth) {
        while (true) {
            skip_blanks();
            if (i_ >= t_.size()) return false;
            const std::size_t begin = i_;
            std::string name;
            const char c = t_[i_];
            if (c == '"' || c == '\'') {
                if (t_.substr(i_, 3) == std::string(3, c) || !skip_string()) return false;
                const std::string_view body = t_.substr(begin + 1, i_ - begin - 2);
                name = c == '"' ? unescape(body) : std::string(body);
            } else {
                while (i_ < t_.size() && !ends_bare_key(t_[i_])) ++i_;
                if (i_ == begin) return false;
                name = std::string(t_.substr(begin, i_ - begin));
            }
            const Span span{begin, i_};
            if (depth + parts.size() + 1 > kMaxNesting) return deeper(span);
            parts.push_back(Part{std::move(name), span});
            skip_blanks();
            if (!take('.')) return true;
        }
    }

    bool deeper(Span at) {
        too_deep = Error{"lồng nhau quá " + std::to_string(kMaxNesting) + " cấp", at, {}};
        return false;
    }

    // The key of an inline-table entry and its "=", from i_; sets the value's level and path.
    bool inline_key(const Frame& frame, std::size_t& depth, std::vector<std::string>& path) {
        if (i_ > stop_) return false;
        std::vector<Part> parts;
        if (!read_key(parts, frame.depth)) return false;
        skip_blanks();
        if (!take('=')) return false;
        note(table_of(frame.path, parts), parts);
        path = table_of(frame.path, parts);
        path.push_back(parts.back().name);
        depth = frame.depth + parts.size();
        return true;
    }

    // One value at level `depth`, arrays and inline tables followed through an explicit stack;
    // false when the walk ends inside it.
    bool read_value(std::size_t depth, std::vector<std::string> path) {
        std::vector<Frame> stack;
        while (true) {
            skip_gaps();
            if (i_ >= t_.size()) return false;
            const char c = t_[i_];
            if (c == '[' || c == '{') {
                if (c == '[' && depth + 1 > kMaxNesting) return deeper(Span{i_, i_ + 1});
                stack.push_back(Frame{c == '{', depth, path});
                ++i_;
                skip_gaps();
                if (!take(c == '{' ? '}' : ']')) {
                    if (c == '{') {
                        if (!inline_key(stack.back(), depth, path)) return false;
                    } else {
                        ++depth;
                    }
                    continue;
                }
                stack.pop_back();
            } else if (c == '"' || c == '\'') {
                if (!skip_string()) return false;
            } else {
                const std::size_t begin = i_;
                while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != ']' && t_[i_] != '}' && t_[i_] != '#' &&
                       t_[i_] != '\n' && t_[i_] != '\r' && t_[i_] != '[' && t_[i_] != '{')
                    ++i_;
                if (i_ == begin) return false;
            }
            // The value ended: close what ends after it, up to the start of the next value.
            bool next = false;
            while (!next) {
                if (stack.empty()) return true;
                const Frame& top = stack.back();
                skip_gaps();
                if (take(top.table ? '}' : ']')) {
                    stack.pop_back();
                } else if (take(',')) {
                    skip_gaps();
                    if (top.table) {
                        if (!inline_key(top, depth, path)) return false;
                    } else if (take(']')) {
                        stack.pop_back();  // a trailing comma
                        continue;
                    } else {
                        depth = top.depth + 1;
                        path = top.path;
                    }
                    next = true;
                } else {
                    return false;
                }
            }
        }
    }

    std::string_view t_;
    std::size_t stop_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<Error> check_nesting(std::string_view text) {
    Scanner scan(text, std::string_view::npos);
    scan.run();
    return scan.too_deep;
}

std::optional<WrittenKey> key_at(std::string_view text, std::size_t offset) {
    Scanner scan(text, offset);
    scan.run();
    return scan.last;
}

}  // namespace brenvik::toml_read
