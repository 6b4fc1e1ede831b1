#pragma once
// Reading the server's TOML texts into their records. Failures carry the rendered TOML error
// (position, offending line, message); callers put their own frame in front.
#include <expected>
#include <string>
#include <string_view>

#include "release/records.hpp"

namespace brenvik {

std::expected<Config, std::string> parse_config_toml(std::string_view text);
std::expected<Index, std::string> parse_index_toml(std::string_view text);
std::expected<DeviceInfo, std::string> parse_device_info_toml(std::string_view text);

}  // namespace brenvik
