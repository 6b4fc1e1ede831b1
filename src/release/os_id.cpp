/*
 * Matches a build name against a profile's OS ids by prefix, so id "17" claims "ipados-17.4" while
 * "macos-14" needs "macos-14.".
 */
#include "release/os_id.hpp"

#include <fmt/format.h>

namespace brenvik {

std::optional<std::string> os_for_file_name(std::span<const std::string> os, std::string_view name) {
    for (const std::string& id : os) {
        const std::string prefix = id.starts_with("macos-") ? fmt::format("{}.", id) : fmt::format("ipados-{}.", id);
        if (name.starts_with(prefix)) return id;
    }
    return std::nullopt;
}

}  // namespace brenvik
