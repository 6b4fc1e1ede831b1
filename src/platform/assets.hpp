#pragma once
// Files compiled into the executable (see cmake/Assets.cmake). Names are paths relative to
// assets/, e.g. "devices.toml" or "fonts/BeVietnamPro_400Regular.ttf".
#include <cstddef>
#include <optional>
#include <string_view>

namespace brenvik {

struct AssetEntry {
    const char* name;
    const char* begin;
    const char* end;
};
extern const AssetEntry kAssetTable[];
extern const std::size_t kAssetCount;

// The bytes of an embedded asset, or nothing when the build carries no such file.
std::optional<std::string_view> find_asset(std::string_view name);

// For assets every build carries: aborts with a message when it is missing.
std::string_view asset(std::string_view name);

}  // namespace brenvik
