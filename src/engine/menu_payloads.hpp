#pragma once
// Other builds' payloads: finding the newest one of an operating system, and adding its card to
// the boot menu being edited.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/menu_document.hpp"
#include "profiles/records.hpp"

namespace brenvik {

struct PayloadBuild {
    std::filesystem::path path;  // the payload.img
    std::string os_folder;       // name of the folder three levels above it
};

// The newest payload.img below the profile's build output whose OS folder maps to `os`.
std::optional<PayloadBuild> find_payload_for_os(const std::filesystem::path& engine, const Device& profile,
                                                std::string_view os);

// Adds a block_slice and a kernel entry for every card whose OS is not the one being edited
// (`os_folder` is the edited payload's OS folder name).
std::expected<void, std::string> add_menu_systems(const std::filesystem::path& engine, const Device& profile,
                                                  const std::vector<MenuSystem>& cards, std::string_view os_folder,
                                                  MenuDocument& document);

}  // namespace brenvik
