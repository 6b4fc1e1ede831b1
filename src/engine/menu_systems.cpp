/*
 * Places an operating system held in a partition region into the boot menu: one block_slice entry
 * that names the region, and one kernel entry that boots from it. The kernel entry's volume is the
 * card id, the same value as the slice's name, which ties the two together.
 */
#include "engine/menu_systems.hpp"

#include <fmt/format.h>

#include "engine/menu_merge.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace fs = std::filesystem;

std::optional<std::string> payload_os_folder(const fs::path& payload) {
    fs::path folder = payload;
    // Example: a/OS/b/c/payload.img climbs to a/OS/b/c, then a/OS/b, then a/OS, so the result is
    // "OS"; a path too short to climb three times gives nothing.
    for (int level = 0; level < 3; ++level) {
        if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
        folder = folder.parent_path();
    }
    fs::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string text = utf8_of_path(name);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool matches_os_option(const CliContext& ctx, const MenuSystem& card) {
    auto wanted = ctx.option("--os");
    return !wanted || *wanted == card.os;
}

std::expected<void, std::string> insert_menu_system(MenuDocument& document, const MenuSystem& card,
                                                    const toml::table& kernel, std::uint64_t payload_size) {
    toml::table slice;
    slice.insert("partition", card.partition);
    slice.insert("name", card.id);
    slice.insert("offset", card.offset);
    slice.insert("length", static_cast<std::int64_t>(payload_size));
    // The slice array is created on first use; an existing block_slice that is not an array makes
    // get_as return null and the call fail.
    if (!document.contains("block_slice")) document.insert("block_slice", toml::array{});
    auto* slices = document.get_as<toml::array>("block_slice");
    if (!slices) return std::unexpected(std::string("[[block_slice]] hỏng"));
    slices->push_back(std::move(slice));

    toml::table entry;
    entry.insert("id", card.id);
    entry.insert("title", card.title);
    entry.insert("type", "xnu");
    entry.insert("volume", card.id);
    // Only the keys the kernel entry has are copied; missing ones are left out of the new entry.
    for (std::string_view key : {"path", "initrd", "args", "dtb"})
        if (const auto* value = kernel.get(key)) entry.insert(key, *value);

    auto* entries = document.get_as<toml::array>("entry");
    if (!entries) return std::unexpected(std::string("tolvex.toml không có mục [[entry]] nào"));

    std::optional<std::size_t> position;
    // A card.after that names no entry falls through to the action rule below.
    if (card.after)
        for (std::size_t i = 0; i < entries->size() && !position; ++i)
            if (const auto* id = menu_entry_id((*entries)[i]); id && *id == *card.after) position = i + 1;
    for (std::size_t i = 0; i < entries->size() && !position; ++i)
        if (const auto* table = (*entries)[i].as_table();
            table && (*table)["type"].value<std::string_view>() == std::string_view("action"))
            position = i;
    // With neither rule matching, the entry goes last.
    std::size_t at = position.value_or(entries->size());
    entries->insert(entries->begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    return {};
}

}  // namespace brenvik
