#include "platform/paths.hpp"

#include <system_error>

namespace brenvik {

std::optional<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

}  // namespace brenvik
