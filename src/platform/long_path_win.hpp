#pragma once
// Windows only: paths of any length for the file calls of this layer. Past MAX_PATH the system
// takes a path only in the extended form ("\\?\C:\...", "\\?\UNC\server\share\..."), which it
// passes on unchanged: so it is made from the full, normalised path.
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

// Paths shorter than this are used as they are (CreateDirectoryW's limit, the lowest).
inline constexpr std::size_t kLongPathFrom = 248;

// The extended form of a full path ("C:\..." or "\\server\share\...") from kLongPathFrom
// characters on; anything else unchanged.
std::wstring extended_length_path(std::wstring_view full);

// The path to hand to a file call: made full (against the current folder, "/" as "\", "." and
// ".." resolved, as the system itself would) and extended when long.
std::wstring file_api_path(const std::filesystem::path& path);

}  // namespace brenvik
