#pragma once
// Downloading one published build with length and SHA-256 checks while it streams to disk.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "release/records.hpp"

namespace brenvik {

// The local file name of an index `path`: its last component (split at "/" and "\", empty and
// "." components ignored), refused when it is not UTF-8, begins with "." or holds a NUL.
std::optional<std::string> local_file_name(std::string_view path);

// True when a build `profile` can serve as one plain folder name.
bool is_plain_folder_name(std::string_view name);

// Fetches every file of `build` into {images}/{profile}, printing progress; files already complete
// (length and ".{name}.sha256" sidecar match) are skipped. Gives the build's folder.
std::expected<std::filesystem::path, std::string> download_build(std::string_view setting, std::string_view id,
                                                                  const std::filesystem::path& images,
                                                                  const Build& build);

}  // namespace brenvik
