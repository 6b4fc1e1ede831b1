#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brenvik {

// The running executable's path, or the host's error text when it cannot tell.
std::expected<std::filesystem::path, std::string> current_exe_path();

// The running executable's path, or nothing when the host cannot tell.
std::optional<std::filesystem::path> current_exe();

}  // namespace brenvik
