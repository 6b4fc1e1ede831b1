#include "platform/run_lock.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace brenvik {
namespace fs = std::filesystem;

fs::path run_lock_file(const fs::path& target) {
    return target.parent_path() / path_from_utf8(fmt::format(".{}.lock", utf8_of_path(target.filename())));
}

std::expected<RunLock, std::string> lock_for_run(const fs::path& target) {
    const fs::path file = run_lock_file(target);
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(os_file_path(file.parent_path()), ec);
    if (ec) return std::unexpected(fmt::format("Không ghi được {}: {}", utf8_of_path(file), ec.message()));
    auto taken = RunLock::try_take(file);
    if (!taken) return std::unexpected(fmt::format("Không ghi được {}: {}", utf8_of_path(file), taken.error()));
    if (!*taken)
        return std::unexpected(
            fmt::format("{} đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại", utf8_of_path(target)));
    return std::move(**taken);
}

}  // namespace brenvik
