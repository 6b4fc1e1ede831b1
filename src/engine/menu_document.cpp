/*
 * Parses menu text into a TOML document and renders it back as text that starts with kMenuHeader.
 * Rendering recurses through tables: each table writes its plain keys first, then its subtables
 * and arrays of tables under dotted headers built from quoted or bare keys. get_or_create_table
 * gives callers a top-level table to edit, adding an empty one when the key is missing.
 */
#include "engine/menu_document.hpp"

#include <sstream>

#include <fmt/format.h>

#include "profiles/toml_reader.hpp"

namespace brenvik {
namespace {

// The characters TOML allows in an unquoted key.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A scalar as the TOML library writes it: basic strings with escapes (UTF-8 kept as is),
// integers in decimal whatever base they were read in.
template <typename Node>
std::string format_scalar(const Node& node) {
    std::ostringstream s;
    s << toml::toml_formatter{node, toml::format_flags::allow_unicode_strings};
    return s.str();
}

// An empty array counts as a plain value, so it is written inline as "[]" rather than as headers.
bool is_table_array(const toml::node& node) {
    const auto* arr = node.as_array();
    return arr && !arr->empty() && arr->is_array_of_tables();
}

// `path` already holds quoted parts: path "entry" and key "my key" give entry."my key".
std::string join_path(std::string_view path, std::string_view key) {
    return path.empty() ? toml_key(key) : fmt::format("{}.{}", path, toml_key(key));
}

}  // namespace

std::expected<MenuDocument, std::string> parse_menu_document(std::string_view text) {
    return toml_read::parse_toml_document(text);
}

std::string toml_key(std::string_view key) {
    // Any character outside the bare set, and also an empty key, makes the key quoted.
    bool bare = !key.empty();
    for (char c : key)
        if (!is_bare_key_char(c)) bare = false;
    if (bare) return std::string(key);
    // The key is quoted by the TOML formatter as a string value, so its escapes match those of the
    // values.
    return format_scalar(toml::value<std::string>{std::string(key)});
}

std::string toml_inline_value(const toml::node& value) {
    if (const auto* arr = value.as_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : *arr) {
            if (!first) out += ", ";
            first = false;
            out += toml_inline_value(element);
        }
        return out + "]";
    }
    if (const auto* table = value.as_table()) {
        // An empty table gives "{}" rather than "{  }".
        if (table->empty()) return "{}";
        std::string out = "{ ";
        bool first = true;
        for (const auto& [key, element] : *table) {
            if (!first) out += ", ";
            first = false;
            out += fmt::format("{} = {}", toml_key(key.str()), toml_inline_value(element));
        }
        return out + " }";
    }
    return value.visit([](const auto& node) { return format_scalar(node); });
}

void write_toml_table(const toml::table& table, std::string_view path, std::string& out) {
    // There are two passes because TOML puts every key written after a header into that header's
    // table; the plain keys must therefore come before any [sub] or [[sub]] header.
    for (const auto& [key, value] : table) {
        if (value.is_table() || is_table_array(value)) continue;
        out += fmt::format("{} = {}\n", toml_key(key.str()), toml_inline_value(value));
    }
    for (const auto& [key, value] : table) {
        if (const auto* sub = value.as_table()) {
            std::string sub_path = join_path(path, key.str());
            out += fmt::format("[{}]\n", sub_path);
            write_toml_table(*sub, sub_path, out);
        } else if (is_table_array(value)) {
            std::string sub_path = join_path(path, key.str());
            // Each element gets its own [[path]] header; is_table_array has already checked that
            // every element is a table.
            for (const auto& element : *value.as_array()) {
                out += fmt::format("[[{}]]\n", sub_path);
                write_toml_table(*element.as_table(), sub_path, out);
            }
        }
    }
}

std::string render_menu_document(const MenuDocument& document) {
    // The header line lets original_menu_text tell this program's output from a payload's own
    // menu.
    std::string out = fmt::format("{}\n", kMenuHeader);
    write_toml_table(document, "", out);
    return out;
}

std::expected<toml::table*, std::string> get_or_create_table(MenuDocument& document, std::string_view key) {
    // A key that already exists is left as it is, so a non-table value there gives the error below
    // instead of being replaced.
    if (!document.contains(key)) document.insert(key, toml::table{});
    if (auto* table = document.get_as<toml::table>(key)) return table;
    return std::unexpected(fmt::format("[{}] không phải bảng", key));
}

}  // namespace brenvik
