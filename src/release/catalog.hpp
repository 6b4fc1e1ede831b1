#pragma once
// The server's device catalogue (catalog.json) and a device's info.toml, read for the window: their
// texts come out as shown (shown_server_text: control characters replaced), except a picture's
// `image`, which is part of an address.
#include <expected>
#include <string>
#include <string_view>

#include "release/records.hpp"

namespace brenvik {

// All or nothing: every entry is read, or the whole text is refused. A key given twice inside one
// entry refuses the text; an id given twice keeps its later entry.
std::expected<Catalog, std::string> parse_catalog_json(std::string_view text);

// info.toml read as a DeviceInfo; failures carry the rendered TOML error.
std::expected<DeviceInfo, std::string> parse_device_info(std::string_view text);

}  // namespace brenvik
