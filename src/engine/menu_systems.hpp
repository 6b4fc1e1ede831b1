#pragma once
// Operating systems whose payload lies in a region of a partition: a card's place in the boot
// menu being edited, and which cards a command works on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "device/command_context.hpp"
#include "engine/menu_document.hpp"
#include "profiles/records.hpp"

namespace brenvik {

// The name of the folder three levels above a payload (the build's OS folder), when there is
// such a folder and its name is valid text.
std::optional<std::string> payload_os_folder(const std::filesystem::path& payload);

// True when --os is not given or names the card's `os`.
bool matches_os_option(const CliContext& ctx, const MenuSystem& card);

// The document part of one card: its region (`length` = payload size) and its entry, which takes
// path/initrd/args/dtb from the other build's kernel entry and goes after `card.after`, else before
// the first action entry, else last.
std::expected<void, std::string> insert_menu_system(MenuDocument& document, const MenuSystem& card,
                                                    const toml::table& kernel, std::uint64_t payload_size);

}  // namespace brenvik
