#pragma once
// The pictures and fonts of the on-device boot menu, carried inside the program and copied into
// a payload's EFI/Tolvex folder. They are made by tools/make_menu_assets.cpp.
#include <array>
#include <string>
#include <string_view>

namespace brenvik {

struct MenuAsset {
    std::string_view name;  // below EFI/Tolvex on the FAT volume
    std::string_view bytes;
};

// The six rows in copying order: logo, the two fonts, the three icons.
std::array<MenuAsset, 6> menu_assets();

// The name of a row's copy beside the payload: every "/" becomes "-".
std::string menu_asset_local_name(std::string_view name);

}  // namespace brenvik
