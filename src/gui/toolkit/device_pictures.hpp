#pragma once
// Where a device's picture comes from: the pictures carried inside the program, or a profile's
// own address, as an address for pictures.hpp. Shared by the gallery's cards and the install
// page's connected device.
#include <optional>
#include <string>
#include <string_view>

#include "profiles/records.hpp"

namespace brenvik::gui {

// The picture address of a profile's device, or nothing (placeholder).
std::optional<std::string> picture_source_of_profile(const Device& device);

// The bytes of an embedded device picture by file name, or nothing.
std::optional<std::string_view> embedded_picture(std::string_view name);

}  // namespace brenvik::gui
