// Supported-devices gallery. Not drawn yet.
#include "gui/screens.hpp"

namespace brenvik::gui {

void draw_device_gallery(AppState&) {}

std::optional<std::string> picture_source_of_profile(const Device&) { return std::nullopt; }

std::optional<std::string_view> embedded_picture(std::string_view) { return std::nullopt; }

}  // namespace brenvik::gui
