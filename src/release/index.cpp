/*
 * Fetches a device's build index over HTTP and reads it into an Index, and writes an Index back as
 * TOML for publishing. fetch_index joins the checked server base with the encoded id and turns
 * each failure (address, request, body, TOML) into one text. render_index_toml passes every text
 * value through basic_string so its output reads back with parse_index_toml.
 */
#include "release/index.hpp"

#include <fmt/format.h>

#include "platform/http.hpp"
#include "release/server.hpp"
#include "release/toml_records.hpp"

namespace brenvik {
namespace {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string basic_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Cast to unsigned so UTF-8 bytes of 0x80 and above compare above 0x20 and pass through
        // whole rather than being escaped.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::expected<Index, std::string> fetch_index(std::string_view setting, std::string_view id) {
    auto base = join_server_url(setting, id);
    if (!base) return std::unexpected(base.error());
    const std::string url = *base + "/index.toml";
    auto text = http_get_text(url);
    if (!text) {
        // Only a failed request is prefixed with the address; any other stage gives the client's
        // text alone.
        if (text.error().stage == HttpError::Stage::request)
            return std::unexpected(fmt::format("Không tải được {}: {}", url, text.error().text));
        return std::unexpected(text.error().text);
    }
    auto index = parse_index_toml(*text);
    // The reading error quotes the line it failed on: server text, shown by the one rule.
    if (!index) return std::unexpected(fmt::format("{} lỗi: {}", url, shown_server_lines(index.error())));
    return index;
}

std::string render_index_toml(const Index& index) {
    std::string out;
    for (const Build& b : index.build) {
        // A blank line separates one build from the next, but none comes before the first.
        if (!out.empty()) out += '\n';
        out += "[[build]]\n";
        out += fmt::format("os = {}\nprofile = {}\ndate = {}\n", basic_string(b.os), basic_string(b.profile),
                           basic_string(b.date));
        // An empty list cannot be written as tables; written inline it still reads back.
        if (b.files.empty()) out += "files = []\n";
        for (const FileEntry& f : b.files) {
            out += "\n[[build.files]]\n";
            out += fmt::format("kind = {}\npath = {}\nsize = {}\nsha256 = {}\n", basic_string(f.kind),
                               basic_string(f.path), f.size, basic_string(f.sha256));
        }
    }
    return out;
}

}  // namespace brenvik
