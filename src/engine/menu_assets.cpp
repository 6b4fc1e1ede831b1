/*
 * Lists the six boot-menu pictures and fonts, whose bytes are the compiled-in assets under
 * "boot-menu/", and gives each one a flat file name for its copy beside the payload.
 */
#include "engine/menu_assets.hpp"

#include <algorithm>

#include "platform/assets.hpp"

namespace brenvik {

std::array<MenuAsset, 6> menu_assets() {
    constexpr std::string_view names[] = {"logo.bmp",        "font-semibold.bin", "font-regular.bin",
                                          "icons/macos.bmp", "icons/hyperos.bmp", "icons/ipados.bmp"};
    std::array<MenuAsset, 6> rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = MenuAsset{names[i], asset(std::string("boot-menu/") + std::string(names[i]))};
    return rows;
}

std::string menu_asset_local_name(std::string_view name) {
    std::string local(name);
    // "icons/macos.bmp" becomes "icons-macos.bmp", so every copy sits directly in the payload
    // folder.
    std::replace(local.begin(), local.end(), '/', '-');
    return local;
}

}  // namespace brenvik
