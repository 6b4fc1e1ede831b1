/*
 * Derives each target's lock-file path and turns RunLock::try_take's three outcomes into a run's
 * choice: go on holding the lock, go on without one after a printed warning, or stop with an
 * error. PendingRunLock puts that choice off until the lock file's folder exists, makes it at most
 * once, and keeps any lock it got for as long as it lives.
 */
#include "platform/run_lock.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace brenvik {
namespace fs = std::filesystem;

fs::path run_lock_file(const fs::path& target) {
    return target.parent_path() / path_from_utf8(fmt::format(".{}.lock", utf8_of_path(target.filename())));
}

std::expected<RunLock, std::string> lock_for_run(const fs::path& target) {
    const fs::path file = run_lock_file(target);
    auto taken = RunLock::try_take(file);
    if (!taken) {
        print_out("! Không khoá được {}: {}; chạy tiếp không khoá\n", utf8_of_path(file), taken.error());
        return RunLock();
    }
    if (!*taken)
        return std::unexpected(
            fmt::format("{} đang được một lần chạy khác dùng; đợi nó xong rồi chạy lại", utf8_of_path(target)));
    return std::move(**taken);
}

std::expected<void, std::string> PendingRunLock::take_if_there() {
    fs::path folder = run_lock_file(target_).parent_path();
    // A target with no folder part, such as "disk.img", has an empty parent, so the current folder
    // is checked instead.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!fs::is_directory(os_file_path(folder), ec)) return {};
    return take();
}

std::expected<void, std::string> PendingRunLock::take() {
    // tried_ is set before lock_for_run runs, so a failed or lockless attempt is never repeated
    // either.
    if (tried_) return {};
    tried_ = true;
    auto taken = lock_for_run(target_);
    if (!taken) return std::unexpected(taken.error());
    lock_ = std::move(*taken);
    return {};
}

}  // namespace brenvik
