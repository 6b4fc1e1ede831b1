#pragma once
// Applying a profile's boot-menu settings to the payload's menu document.
#include <expected>
#include <string>
#include <string_view>

#include "engine/menu_document.hpp"
#include "profiles/records.hpp"

namespace brenvik {

// Sets timeout/default/theme, adds the extra entries, renames, hides and decorates entries.
// `os_label` replaces "{os}" in renamed titles.
std::expected<void, std::string> merge_menu_config(MenuDocument& document, const Menu& menu,
                                                   std::string_view os_label);

// Merges extra argument words into existing ones: a word replaces every earlier word with the same
// key (the part before its first "="), and the result is joined by single spaces.
std::string merge_boot_args(std::string_view base, std::string_view extra);

// "Thiếu {} ({}); build lại payload"
std::string missing_payload_file_text(std::string_view path, std::string_view os_error);
// "tolvex.toml trong payload lỗi: {}"
std::string payload_menu_error_text(std::string_view toml_error);

// The `id` of a menu entry when it is a table with a string id.
const std::string* menu_entry_id(const toml::node& entry);

}  // namespace brenvik
