#pragma once
// Plain records the window's screens share.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/palette.hpp"
#include "profiles/records.hpp"

namespace brenvik::gui {

// A build found on disk for the selected profile.
struct LocalBuild {
    std::string label;
    std::string folder;
};

// An install waiting for the wipe confirmation.
struct PendingInstall {
    std::vector<std::string> args;  // "install", "--from", the folder
    std::string typed;
};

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

}  // namespace brenvik::gui
