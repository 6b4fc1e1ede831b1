#pragma once
// Which of a profile's operating-system ids a build file or folder name belongs to.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenvik {

// The first id of `os` whose prefix begins `name` (byte for byte): "{id}." for ids starting with
// "macos-", otherwise "ipados-{id}.".
std::optional<std::string> os_for_file_name(std::span<const std::string> os, std::string_view name);

}  // namespace brenvik
