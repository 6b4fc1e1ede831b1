#pragma once
// Reading device profile texts and boot-menu files, and the profile text built into the program.
#include <expected>
#include <string>
#include <string_view>

#include "profiles/records.hpp"

namespace brenvik {

// Source name of the profile text carried inside the program.
inline constexpr std::string_view kBuiltinSourceName = "devices.toml gắn sẵn";

// Reads a profile text. On failure: "{source} lỗi: {rendered TOML error}".
std::expected<File, std::string> parse_device_file(std::string_view text, std::string_view source);

// Reads a standalone boot-menu file (the Menu keys at top level). On failure: the rendered
// TOML error alone; the caller frames it with the file's path.
std::expected<Menu, std::string> parse_menu_file(std::string_view text);

// The profile text built into the program.
std::string_view builtin_profile_text();

}  // namespace brenvik
