// Forced into every source outside src/platform by scripts/check-path-text.sh, for a compile that
// only checks: a path may not be made from narrow text (std::string, std::string_view, char
// pointers), which the Windows standard library reads in the system's code page instead of as
// UTF-8. Such text becomes a path through path_from_utf8 (platform/paths.hpp). String literals,
// which are ASCII here, stay allowed.
#include <filesystem>
#include <string>
#include <string_view>

namespace std::filesystem::__detail {
template <>
inline constexpr bool __is_path_src<std::string> = false;
template <>
inline constexpr bool __is_path_src<std::string_view> = false;
template <>
inline constexpr bool __is_path_src<const char*> = false;
template <>
inline constexpr bool __is_path_src<char*> = false;
}  // namespace std::filesystem::__detail
