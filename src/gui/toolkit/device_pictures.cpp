#include "gui/toolkit/device_pictures.hpp"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "platform/assets.hpp"
#include "platform/paths.hpp"

namespace brenvik::gui {

std::optional<std::string_view> embedded_picture(std::string_view name) {
    // The build embeds the device pictures under their bare file names; the other assets all
    // live in folders or have other extensions. The gallery asks for every community device at
    // every frame, so the names are indexed once.
    static const auto pictures = [] {
        std::unordered_map<std::string_view, std::string_view> map;
        for (std::size_t i = 0; i < kAssetCount; ++i) {
            std::string_view asset_name = kAssetTable[i].name;
            if (asset_name.find('/') == std::string_view::npos && asset_name.ends_with(".jpg"))
                map.emplace(asset_name, std::string_view(kAssetTable[i].begin, static_cast<std::size_t>(
                                                                                   kAssetTable[i].end - kAssetTable[i].begin)));
        }
        return map;
    }();
    auto it = pictures.find(name);
    if (it == pictures.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> picture_source_of_profile(const Device& device) {
    const std::string& image = device.image;
    if (embedded_picture(image)) return "bytes://" + image;
    if (image.empty()) return std::nullopt;
    if (image.size() > 3 && image.starts_with("http")) return image;
    std::error_code ec;
    const auto path = path_from_utf8(image);
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular)
        return "file://" + image;
    return std::nullopt;
}

}  // namespace brenvik::gui
