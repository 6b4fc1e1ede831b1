#pragma once
// The engine support files a device carries inside the program (its build-host script and the
// patches its source repositories need), written into the device folder and applied with git.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// One support file: the device it belongs to, its path below the support folder (forward
// slashes) and its bytes.
struct HelperFile {
    std::string_view device;
    std::string_view path;
    std::string_view text;
};

// The folder inside a device folder that holds its support files.
inline constexpr std::string_view kHelperFolder = "brenvik";

// Every support file the program carries, in the order they are written and applied.
std::span<const HelperFile> helper_files();

// For a patch row ("patches/<repo>.patch", "__" standing for "/"), the repository folder it
// applies to, relative to the device folder; nothing for rows that are only written.
std::optional<std::filesystem::path> patch_repository(std::string_view path);

// "Không chạy được git: {}".
std::string git_spawn_error_text(std::string_view os_error);

// Runs `git -C folder args...` with its output captured. Its standard output when git exited 0,
// nothing when it failed; an error text only when git could not be started.
std::expected<std::optional<std::string>, std::string> git_output(const std::filesystem::path& folder,
                                                                  const std::vector<std::string>& args);
// Runs `git -C folder args...` with its output captured and dropped. True when git exited 0;
// an error text only when git could not be started.
std::expected<bool, std::string> run_git(const std::filesystem::path& folder,
                                         const std::vector<std::string>& args);

// Writes the support files of device `id` below `device_folder`/brenvik (rewritten every time)
// and applies each patch to its repository folder unless a reverse check shows it is already
// there. Repositories that are not cloned yet are left alone.
std::expected<void, std::string> write_engine_helpers(const std::filesystem::path& device_folder,
                                                      std::string_view id);

// Removes what runs stopped by force left under temporary names beside the files the program
// writes into a device folder: the support files of device `id` and seed.txt. Only for a run that
// holds the device folder's lock (setup, build, boot-menu), so that no other run is writing them.
void remove_left_device_temporaries(const std::filesystem::path& device_folder, std::string_view id);

}  // namespace brenvik
