#pragma once
// Gathering local builds into a release folder ready to copy to the build server.
#include <expected>
#include <filesystem>
#include <string>

#include "profiles/records.hpp"

namespace brenvik {

// Places the newest boot image (and its root image) of every build folder below `build_output`
// into {device_folder}/release/{id}/{build folder}/ by hard link (copy as fallback), hashes them and
// writes index.toml there. Prints its progress; gives the release folder.
std::expected<std::filesystem::path, std::string> write_release(const std::filesystem::path& device_folder,
                                                                 const Device& device,
                                                                 const std::filesystem::path& build_output);

}  // namespace brenvik
