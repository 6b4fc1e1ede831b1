#pragma once
// Operating systems whose payload lies in a region of a partition: their boot-menu cards
// (added while editing a payload's menu) and the writer that puts their payload on the device.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/command_context.hpp"
#include "engine/menu_document.hpp"
#include "profiles/records.hpp"

namespace brenvik {

struct PayloadBuild {
    std::filesystem::path path;  // the payload.img
    std::string os_folder;       // name of the folder three levels above it
};

// The name of the folder three levels above a payload (the build's OS folder), when there is
// such a folder and its name is valid text.
std::optional<std::string> payload_os_folder(const std::filesystem::path& payload);

// The newest payload.img below the profile's build output whose OS folder maps to `os`.
std::optional<PayloadBuild> find_payload_for_os(const std::filesystem::path& engine, const Device& profile,
                                                std::string_view os);

// True when --os is not given or names the card's `os`.
bool matches_os_option(const CliContext& ctx, const MenuSystem& card);

// Adds a block_slice and a kernel entry for every card whose OS is not the one being edited
// (`os_folder` is the edited payload's OS folder name).
std::expected<void, std::string> add_menu_systems(const std::filesystem::path& engine, const Device& profile,
                                                  const std::vector<MenuSystem>& cards, std::string_view os_folder,
                                                  MenuDocument& document);

// The document part of one card: its region (`length` = payload size) and its entry, which takes
// path/initrd/args/dtb from the other build's kernel entry and goes after `card.after`, else before
// the first action entry, else last.
std::expected<void, std::string> insert_menu_system(MenuDocument& document, const MenuSystem& card,
                                                    const toml::table& kernel, std::uint64_t payload_size);

// The command `menu-os`: writes each selected card's payload into its partition region through
// recovery and reads it back.
Status run_menu_os(const CliContext& ctx);

}  // namespace brenvik
