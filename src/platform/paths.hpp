#pragma once
#include <filesystem>
#include <optional>

namespace brenvik {

// The running executable's path, or nothing when the host cannot tell.
std::optional<std::filesystem::path> current_exe();

}  // namespace brenvik
