/*
 * Finds the running executable on Linux by reading the /proc/self/exe link.
 */
#include "platform/paths.hpp"

#include <system_error>

namespace brenvik {

std::expected<std::filesystem::path, std::string> current_exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    // An empty link target counts as a failure, not as a path.
    if (p.empty()) return std::unexpected(std::string("empty executable path"));
    return p;
}

// The error text is dropped, leaving only whether a path was found.
std::optional<std::filesystem::path> current_exe() {
    auto p = current_exe_path();
    if (!p) return std::nullopt;
    return *p;
}

}  // namespace brenvik
