#pragma once
// The builds already on disk for a profile: the scan the install page repeats every few seconds
// and after the selected profile changed.
#include <filesystem>
#include <string>
#include <vector>

#include "profiles/records.hpp"

namespace brenvik::gui {

// A build found on disk for the selected profile.
struct LocalBuild {
    std::string label;
    std::string folder;
};

// The builds of `profile` on disk below the engine folder: the images folder first, then the
// build output folder, newest first within each, one entry per label.
std::vector<LocalBuild> scan_local_builds(const Device& profile, const std::filesystem::path& engine_dir);

}  // namespace brenvik::gui
