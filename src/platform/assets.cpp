/*
 * Looks assets up by name in the build's embedded table with a linear scan, giving their bytes as
 * a view, or stopping the program when a required one is missing.
 */
#include "platform/assets.hpp"

#include <cstdio>
#include <cstdlib>

namespace brenvik {

std::optional<std::string_view> find_asset(std::string_view name) {
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        if (name == kAssetTable[i].name)
            return std::string_view(kAssetTable[i].begin,
                                    static_cast<std::size_t>(kAssetTable[i].end - kAssetTable[i].begin));
    }
    return std::nullopt;
}

std::string_view asset(std::string_view name) {
    if (auto found = find_asset(name)) return *found;
    // The view may lack a terminating null, so it is printed with an explicit length through %.*s.
    std::fprintf(stderr, "internal error: asset %.*s is not built in\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

}  // namespace brenvik
