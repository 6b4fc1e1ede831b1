#pragma once
// Where builds leave their images, and the search for the newest file of an exact name below a
// folder. Used by the console commands, the release collector and the window.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/command_context.hpp"

namespace brenvik {

struct FoundFile {
    std::chrono::system_clock::time_point modified;  // last-modification time, full precision
    std::filesystem::path path;                      // the searched folder joined with the names below it
};

// Appends every file named exactly `name` below `folder`, in walk order (depth-first, entries in
// the order the OS lists them). The folder itself is level 0; sub-folders are entered down to
// `depth` levels. Links are never followed; folders named feeds, tree and ipsw are not entered.
// Folders that cannot be listed contribute nothing.
void collect_named_files(const std::filesystem::path& folder, std::string_view name, int depth,
                         std::vector<FoundFile>& found);

// Newest first; equal times keep the walk order.
void sort_newest_first(std::vector<FoundFile>& files);

// The newest match below `folder`, or nothing.
std::optional<std::filesystem::path> find_newest_file(const std::filesystem::path& folder, std::string_view name,
                                                      int depth);

// ENGINE/ID/Tolvex/out/ID (neither created nor tested).
std::filesystem::path build_output_dir(const std::filesystem::path& engine, const std::string& id);

// A build leaves its boot image at OUT/{build name}/{build}/boot/{boot image} and its root image
// at OUT/{build name}/{build}/userdata/{root image}, where {build name} names the build's OS. The
// two helpers below know that layout (nothing is created or tested).

// The {build name} folder of a boot image: three levels up (empty when the path is shorter).
std::filesystem::path build_name_folder(const std::filesystem::path& boot_image);

// The root image of the same build as `boot_image`.
std::filesystem::path root_image_beside(const std::filesystem::path& boot_image, const std::string& root_image);

// --from when given; else ENGINE/ID/images when it is a folder; else the build output folder.
std::filesystem::path pick_images_folder(const CliContext& ctx, const std::string& id);

// The path when it names an existing regular file (links followed), else "Không thấy file {}".
std::expected<std::filesystem::path, std::string> require_file(const std::string& path);

}  // namespace brenvik
