#pragma once
// Where the running program is, and the bridge between paths and UTF-8 text.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace brenvik {

// The running executable's path, or the host's error text when it cannot tell.
std::expected<std::filesystem::path, std::string> current_exe_path();

// The running executable's path, or nothing when the host cannot tell.
std::optional<std::filesystem::path> current_exe();

// UTF-8 text to a path and back. The one bridge where paths meet text: on Windows a path made
// from a plain std::string may be read in the system's code page instead of UTF-8, and text taken
// with path::string() is written in it. scripts/check-path-text.sh keeps every other module on
// these helpers.
#ifdef _WIN32
// "/" in the text becomes "\\", so that a shown path has one kind of separator. Neither throws:
// bytes that are not UTF-8, and unpaired surrogates in a name, become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of_path(const std::filesystem::path& path);
#else
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_of_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
#endif

// A path as it is shown and handed on as an argument: UTF-8, with U+FFFD for bytes that are not.
inline std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(utf8_of_path(path)); }

}  // namespace brenvik
