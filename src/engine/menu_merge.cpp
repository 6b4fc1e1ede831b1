/*
 * Applies a profile's menu settings to a parsed boot-menu tree in a fixed order: boot and ui keys
 * first, then extra entries cloned from existing ones, then a check that every id named by rename,
 * hide and icon exists, and only then the edits to each entry. Boot arguments of cloned entries
 * are merged word by word, so a later word replaces earlier words with the same key. Any failure
 * returns an error text at once.
 */
#include "engine/menu_merge.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/text.hpp"

namespace brenvik {
namespace {

// Splits on runs of Unicode white space, as the boot loader does.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    // Each pass drops leading white space, then takes bytes up to the next white-space character;
    // for " a  b" the words are "a" and "b", and a text of only white space gives no words.
    for (;;) {
        text = trim_start(text);
        if (text.empty()) break;
        std::size_t end = 0;
        while (end < text.size()) {
            // Steps one whole UTF-8 character at a time: the inner loop skips continuation bytes
            // (10xxxxxx), so the white-space test below only ever starts at a character boundary.
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            // The word ends where trimming the rest would shorten it, that is, where a white-space
            // character begins; multi-byte white space is caught the same way.
            if (end < text.size() && trim_start(text.substr(end)).size() != text.size() - end) break;
        }
        words.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return words;
}

// A word without "=" is its own key, since find gives npos and substr then keeps the whole word,
// so a bare flag such as "-v" also replaces an earlier "-v".
std::string_view word_key(std::string_view word) { return word.substr(0, word.find('=')); }

bool has_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool is_string_value(const toml::table& table, std::string_view key, std::string_view value) {
    const auto* node = table.get(key);
    // False when the key is absent or holds a non-string, because value<string_view>() is then
    // empty and compares unequal.
    return node && node->value<std::string_view>() == value;
}

// Clones the entry named extra.from into a new entry called extra.id placed after it; fails when
// extra.id is already in the menu or no entry has the id extra.from.
std::expected<void, std::string> add_extra(toml::array& entries, const Extra& extra,
                                           std::map<std::string, std::size_t>& copies_of) {
    for (const auto& entry : entries)
        if (const auto* id = menu_entry_id(entry); id && *id == extra.id)
            return std::unexpected(fmt::format("Mục '{}' đã có trong menu", extra.id));

    // source stays at size() when no entry has the id; otherwise it is the first entry that
    // matches.
    std::size_t source = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const auto* id = menu_entry_id(entries[i]); id && *id == extra.from) {
            source = i;
            break;
        }
    if (source == entries.size()) return std::unexpected(fmt::format("Không có mục gốc '{}'", extra.from));

    // The source is known to be a table here, because menu_entry_id only returns an id for tables.
    toml::table copy = *entries[source].as_table();
    // A copy asks for the confirmation its extra gives, never the source's.
    copy.erase("confirm");
    copy.erase("confirm_titles");
    copy.erase("confirm_args");

    // A source without a string args starts from empty arguments, so the copy gets only the
    // extra's words.
    std::string base_args;
    if (auto args = copy["args"].value<std::string>()) base_args = *args;
    std::string merged = merge_boot_args(base_args, extra.args);

    copy.insert_or_assign("id", extra.id);
    copy.insert_or_assign("title", extra.title);
    // An action entry keeps its args unchanged and only takes a new action; every other type gets
    // the merged args, and asking for an action there is an error.
    if (is_string_value(copy, "type", "action")) {
        if (extra.action) copy.insert_or_assign("action", *extra.action);
    } else {
        copy.insert_or_assign("args", merged);
        if (extra.action)
            return std::unexpected(fmt::format(
                "Mục '{}': chỉ đổi được hành động khi chép từ một mục hành động", extra.id));
    }
    if (extra.confirm) copy.insert_or_assign("confirm", *extra.confirm);

    // copies_of counts the copies already placed after each source, so extras from one source keep
    // their declared order: a source at index 2 gets its first copy at 3 and its second at 4.
    std::size_t& earlier = copies_of[extra.from];
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(source + 1 + earlier), std::move(copy));
    ++earlier;
    return {};
}

}  // namespace

const std::string* menu_entry_id(const toml::node& entry) {
    const auto* table = entry.as_table();
    if (!table) return nullptr;
    const auto* id = table->get("id");
    if (!id || !id->is_string()) return nullptr;
    return &id->as_string()->get();
}

// Example: base "quiet debug=1 rd=md0" and extra "debug=0 -v" give "quiet rd=md0 debug=0 -v": the
// replaced word leaves its old place and the new one goes last.
std::string merge_boot_args(std::string_view base, std::string_view extra) {
    std::vector<std::string> words = split_words(base);
    for (auto& word : split_words(extra)) {
        std::erase_if(words, [&](const std::string& w) { return word_key(w) == word_key(word); });
        words.push_back(std::move(word));
    }
    return fmt::format("{}", fmt::join(words, " "));
}

std::string missing_payload_file_text(std::string_view path, std::string_view os_error) {
    return fmt::format("Thiếu {} ({}); build lại payload", path, os_error);
}

std::string payload_menu_error_text(std::string_view toml_error) {
    return fmt::format("tolvex.toml trong payload lỗi: {}", toml_error);
}

std::expected<void, std::string> merge_menu_config(MenuDocument& document, const Menu& menu,
                                                   std::string_view os_label) {
    // The boot table is created only when timeout or default is set, and the ui table below only
    // when a theme is set.
    if (menu.timeout || menu.default_) {
        auto boot = get_or_create_table(document, "boot");
        if (!boot) return std::unexpected(boot.error());
        if (menu.timeout) (*boot)->insert_or_assign("timeout", *menu.timeout);
        if (menu.default_) (*boot)->insert_or_assign("default", *menu.default_);
    }
    if (menu.theme) {
        auto ui = get_or_create_table(document, "ui");
        if (!ui) return std::unexpected(ui.error());
        (*ui)->insert_or_assign("theme", *menu.theme);
    }
    const auto* ui = document.get_as<toml::table>("ui");
    // Read after the theme is set, so a theme from the profile or one already in the document both
    // count; accented titles are allowed only under the theme brenvik.
    bool accents_allowed = ui && is_string_value(*ui, "theme", "brenvik");

    auto* entries = document.get_as<toml::array>("entry");
    if (!entries) return std::unexpected(std::string("tolvex.toml không có mục [[entry]] nào"));

    std::map<std::string, std::size_t> copies_of;
    // Extras are added before the id checks, so rename, hide and icon can name an entry that an
    // extra adds.
    for (const auto& extra : menu.extra)
        if (auto added = add_extra(*entries, extra, copies_of); !added) return added;

    // Every id the settings name must exist before any entry is touched.
    std::vector<std::string> known;
    for (const auto& entry : *entries)
        if (const auto* id = menu_entry_id(entry)) known.push_back(*id);
    auto check = [&](const std::string& id) -> std::expected<void, std::string> {
        if (std::find(known.begin(), known.end(), id) != known.end()) return {};
        return std::unexpected(fmt::format("Menu không có mục '{}' (các mục: {})", id, fmt::join(known, ", ")));
    };
    for (const auto& [id, title] : menu.rename)
        if (auto ok = check(id); !ok) return ok;
    for (const auto& id : menu.hide)
        if (auto ok = check(id); !ok) return ok;
    for (const auto& [id, icon] : menu.icon)
        if (auto ok = check(id); !ok) return ok;

    // Each table entry gets its edits in turn; an entry without a string id is looked up under the
    // empty id.
    for (auto& node : *entries) {
        auto* entry = node.as_table();
        if (!entry) continue;
        const std::string* id_ptr = menu_entry_id(node);
        std::string id = id_ptr ? *id_ptr : std::string();
        // The new title has every "{os}" replaced by os_label.
        if (auto it = menu.rename.find(id); it != menu.rename.end()) {
            entry->insert_or_assign("title", replace_all(it->second, "{os}", os_label));
        }
        if (std::find(menu.hide.begin(), menu.hide.end(), id) != menu.hide.end())
            entry->insert_or_assign("enabled", false);
        if (auto it = menu.icon.find(id); it != menu.icon.end())
            entry->insert_or_assign("icon", fmt::format("EFI/Tolvex/icons/{}.bmp", it->second));
        // The accent check covers every entry's title, renamed or not, including titles the build
        // itself wrote.
        if (auto title = (*entry)["title"].value<std::string>(); title && has_non_ascii(*title) && !accents_allowed)
            return std::unexpected(fmt::format(
                "Tên mục '{}' có ký tự ngoài ASCII; chỉ theme brenvik hiển thị được chữ có dấu", *title));
    }
    return {};
}

}  // namespace brenvik
