/*
 * Searches folders for files of one exact name and computes where builds leave their images.
 * collect_named_files walks a FolderListing recursively, and find_newest_file sorts those finds by
 * modification time and keeps the newest. The path helpers only compute paths; pick_images_folder
 * also tests one folder.
 */
#include "device/images.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/std.h>

#include "platform/folder_listing.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace brenvik {
namespace {

bool is_skipped_folder(std::string_view name) { return name == "feeds" || name == "tree" || name == "ipsw"; }

// `relative` holds the names from the starting folder down to `listing` joined by "/"; it is one
// buffer grown and cut back as the walk goes, so only matches build a path.
void walk(FolderListing& listing, const fs::path& root, std::string& relative, std::string_view name, int depth,
          std::vector<FoundFile>& found) {
    while (auto entry = listing.next()) {
        if (entry->kind == EntryKind::folder) {
            // depth counts the levels still allowed. With depth 5 the starting folder is level 0,
            // and a folder at level 5 is listed with depth 0, so its sub-folders are skipped.
            if (depth <= 0 || is_skipped_folder(entry->name)) continue;
            auto child = listing.open_child(entry->name);
            // A sub-folder that cannot be opened is passed over, and the walk goes on.
            if (!child) continue;
            const std::size_t mark = relative.size();
            relative.append(entry->name);
            relative.push_back('/');
            walk(*child, root, relative, name, depth - 1, found);
            // Cutting back to the mark restores the prefix for the next sibling entry.
            relative.resize(mark);
        } else if (entry->kind == EntryKind::file && entry->name == name) {
            auto time = listing.modified(entry->name);
            // A match whose modification time cannot be read is left out, since the sort needs
            // that time.
            if (!time) continue;
            fs::path path = root;
            // relative always ends in "/", so parent_path drops only the empty last element:
            // "a/b/" gives "a/b", and the match becomes ROOT/a/b/NAME.
            if (!relative.empty()) path /= path_from_utf8(relative).parent_path();
            path /= path_from_utf8(entry->name);
            found.push_back({*time, std::move(path)});
        }
    }
}

}  // namespace

void collect_named_files(const fs::path& folder, std::string_view name, int depth, std::vector<FoundFile>& found) {
    auto listing = FolderListing::open(folder);
    if (!listing) return;
    std::string relative;
    relative.reserve(256);
    walk(*listing, folder, relative, name, depth, found);
}

void sort_newest_first(std::vector<FoundFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const FoundFile& a, const FoundFile& b) { return a.modified > b.modified; });
}

std::optional<fs::path> find_newest_file(const fs::path& folder, std::string_view name, int depth) {
    std::vector<FoundFile> found;
    collect_named_files(folder, name, depth, found);
    if (found.empty()) return std::nullopt;
    sort_newest_first(found);
    return std::move(found.front().path);
}

fs::path build_output_dir(const fs::path& engine, const std::string& id) { return engine / id / "Tolvex" / "out" / id; }

fs::path build_name_folder(const fs::path& boot_image) {
    // For OUT/NAME/BUILD/boot/boot.img the three steps give boot, then BUILD, then NAME.
    return boot_image.parent_path().parent_path().parent_path();
}

fs::path root_image_beside(const fs::path& boot_image, const std::string& root_image) {
    return boot_image.parent_path().parent_path() / "userdata" / root_image;
}

fs::path pick_images_folder(const CliContext& ctx, const std::string& id) {
    if (auto from = ctx.option("--from")) return path_from_utf8(*from);
    fs::path images = ctx.engine / id / "images";
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder count as absent instead of
    // throwing.
    if (fs::is_directory(images, ec)) return images;
    return build_output_dir(ctx.engine, id);
}

std::expected<fs::path, std::string> require_file(const std::string& path) {
    const fs::path p = path_from_utf8(path);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::unexpected(fmt::format("Không thấy file {}", utf8_of_path(p)));
}

}  // namespace brenvik
