#pragma once
// Gathering local builds into a release folder ready to copy to the build server.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "profiles/records.hpp"

namespace brenvik {

// Places the newest boot image (and its root image) of every build folder below `build_output`
// into {device_folder}/release/{id}/{build folder}/ by hard link (copy as fallback), hashes them and
// writes index.toml there. Prints its progress; gives the release folder. `before_changes`, when
// given, runs once the release folder is made and before its first change (where the caller takes
// its lock); its error ends the run.
std::expected<std::filesystem::path, std::string> write_release(
    const std::filesystem::path& device_folder, const Device& device, const std::filesystem::path& build_output,
    const std::function<std::expected<void, std::string>()>& before_changes = {});

}  // namespace brenvik
