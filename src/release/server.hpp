#pragma once
// The build server's address: where the setting comes from and how request addresses are formed.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// The `server` value of {engine}/config.toml exactly as written, or the empty text when it is
// missing, blank, not a text, or the file cannot be read as TOML. Never fails.
std::string read_server_setting(const std::filesystem::path& engine);

// The checked download base, "/" and `id` (a device or catalogue id) as one encoded segment.
std::expected<std::string, std::string> join_server_url(std::string_view setting, std::string_view id);

// The checked download base without one final "/dl": where the catalogue and pictures live.
std::expected<std::string, std::string> api_base_url(std::string_view setting);

}  // namespace brenvik
