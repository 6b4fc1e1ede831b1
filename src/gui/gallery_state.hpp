#pragma once
// What the supported-devices gallery keeps between frames, and its card record.
#include <optional>
#include <string>
#include <vector>

#include "gui/toolkit/palette.hpp"
#include "release/records.hpp"

namespace brenvik::gui {

// One device of the supported-devices gallery.
struct GalleryCard {
    std::optional<std::string> picture;
    std::string id;
    std::string name;
    std::string soc;
    std::string status;
    Rgba status_color;
    std::string summary;
    std::vector<std::string> systems;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
};

struct GalleryState {
    std::string search_text;
    std::string brand_filter;
    std::optional<GalleryCard> info_card;  // the card whose information window is open
};

}  // namespace brenvik::gui
