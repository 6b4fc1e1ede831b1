#pragma once
// The payload's boot-menu file (EFI/Tolvex/tolvex.toml) held as a TOML tree, and the exact text
// this program writes back. Tables keep their keys in ascending byte order (the tree's own map
// order), and keys the program does not know pass through unchanged.
#include <expected>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace brenvik {

using MenuDocument = toml::table;

// The first line of every menu this program writes; its presence tells an edited menu from the
// build's untouched one.
inline constexpr std::string_view kMenuHeader = "# brenvik boot-menu";

// Parses a menu text. On failure: the TOML reader's rendered error.
std::expected<MenuDocument, std::string> parse_menu_document(std::string_view text);

// The key as written in TOML: bare when it is made only of ASCII letters, digits, "_" and "-",
// otherwise a quoted string.
std::string toml_key(std::string_view key);

// A single value in TOML's inline syntax (strings quoted with escapes, arrays as one bracketed
// line, tables as inline tables).
std::string toml_inline_value(const toml::node& value);

// Appends the lines of `table` whose header path is `path` ("" for the top level): plain keys
// first, then sub-tables and table arrays interleaved by key. No blank lines.
void write_toml_table(const toml::table& table, std::string_view path, std::string& out);

// The complete file text: the header comment, then the document.
std::string render_menu_document(const MenuDocument& document);

// The top-level table under `key`, inserted empty when absent; "[{}] không phải bảng" when the key
// holds something else.
std::expected<toml::table*, std::string> get_or_create_table(MenuDocument& document, std::string_view key);

}  // namespace brenvik
