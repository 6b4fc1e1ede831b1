#include "release/release_writer.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "device/images.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "release/index.hpp"
#include "release/os_id.hpp"

namespace brenvik {
namespace {

// "YYYY-MM-DD" of the file's last write in UTC; times before 1970 count as 1970-01-01; the empty
// text when the file's attributes cannot be read.
std::string utc_date(const std::filesystem::path& file) {
    std::error_code ec;
    auto written = std::filesystem::last_write_time(os_file_path(file), ec);
    if (ec) return {};
    auto sys = std::chrono::file_clock::to_sys(written);
    auto days = std::chrono::floor<std::chrono::days>(sys);
    if (days < std::chrono::sys_days{}) days = std::chrono::sys_days{};
    std::chrono::year_month_day ymd{days};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9); }

// The name of a path's last component, or nothing for a root or "..".
std::optional<std::string> folder_name(const std::filesystem::path& p) {
    auto name = p.filename();
    if (name.empty() || name == "..") return std::nullopt;
    return utf8_of_path(name);
}

// Puts `source` at `dest`, replacing what was there. A hard link copies no bytes; only when
// linking is impossible (another volume, a file system without links) are the bytes copied. Either
// is made under a temporary name and renamed over `dest`, so `dest` is never a partial copy. A link
// made by an earlier run is kept: on Windows it shares the source's read-only mark.
std::expected<void, std::string> place_file(const std::filesystem::path& source, const std::filesystem::path& dest) {
    std::error_code ec;
    std::filesystem::create_directories(os_file_path(dest.parent_path()), ec);
    if (ec) return std::unexpected(not_written_text(dest, ec.message()));
    // What a run stopped by force left beside it; the release folder's lock says no run is
    // writing it now.
    remove_left_temporaries(dest, ".tmp");
    if (std::filesystem::equivalent(os_file_path(source), os_file_path(dest), ec)) return {};
    if (link_into_place(source, dest)) return {};
    return copy_into_place(source, dest);
}

// One file of build `name` placed in the release folder and hashed; nothing (after saying so) when
// the build has no such file.
std::expected<std::optional<FileEntry>, std::string> release_file(std::string_view kind,
                                                                  const std::filesystem::path& source,
                                                                  const std::filesystem::path& release,
                                                                  const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) {
        print_out("{}: chưa có {}, bỏ qua file này\n", name, utf8_of_path(source));
        return std::nullopt;
    }
    std::string file_name = utf8_of_path(source.filename());
    if (!is_valid_utf8(file_name)) file_name.clear();
    const auto dest = release / path_from_utf8(name) / path_from_utf8(file_name);
    if (auto placed = place_file(source, dest); !placed) return std::unexpected(placed.error());
    print_out("» SHA-256 {}/{}...\n", name, file_name);
    auto size = std::filesystem::file_size(os_file_path(dest), ec);
    if (ec) return std::unexpected(ec.message());
    auto digest = sha256_file(dest);
    if (!digest) return std::unexpected(digest.error());
    return FileEntry{.kind = std::string(kind),
                     .path = fmt::format("{}/{}", name, file_name),
                     .size = size,
                     .sha256 = std::move(*digest)};
}

// The build of one boot image with its files in the release folder; nothing when its boot image
// could not be placed.
std::expected<std::optional<Build>, std::string> release_build(const std::filesystem::path& boot,
                                                               const std::string& name, const std::string& os,
                                                               const Device& device,
                                                               const std::filesystem::path& release) {
    const std::pair<std::string_view, std::filesystem::path> sources[] = {
        {"boot", boot},
        {"root", root_image_beside(boot, device.root_image)},
    };
    Build build{.os = os, .profile = name, .date = {}, .files = {}};
    for (const auto& [kind, source] : sources) {
        auto entry = release_file(kind, source, release, name);
        if (!entry) return std::unexpected(entry.error());
        if (*entry) build.files.push_back(std::move(**entry));
    }
    if (std::ranges::none_of(build.files, [](const FileEntry& f) { return f.kind == "boot"; })) return std::nullopt;
    build.date = utc_date(boot);
    return build;
}

void print_release_summary(const Index& index) {
    for (const Build& b : index.build) {
        std::uint64_t total = 0;
        for (const FileEntry& f : b.files) total += f.size;
        print_out("✓ {} ({}): {} file, {}\n", b.profile, b.os, b.files.size(), gigabytes(total));
    }
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_release(
    const std::filesystem::path& device_folder, const Device& device, const std::filesystem::path& build_output,
    const std::function<std::expected<void, std::string>()>& before_changes) {
    const auto release = device_folder / "release" / path_from_utf8(device.id);

    std::vector<FoundFile> boot_images;
    collect_named_files(build_output, device.boot_image, 5, boot_images);
    sort_newest_first(boot_images);

    // The index goes before the first file is replaced, and the new one is written last: a run
    // stopped or failed midway leaves no index, so the folder never passes for a complete release
    // whose files do not match it.
    const auto index_file = release / "index.toml";
    bool index_removed = false;
    const auto remove_index = [&]() -> std::expected<void, std::string> {
        if (index_removed) return {};
        index_removed = true;
        // The first change: the release folder is made here, not before, so that a run that
        // collects nothing leaves nothing behind.
        std::error_code ec;
        std::filesystem::create_directories(os_file_path(release), ec);
        if (ec) return std::unexpected(not_written_text(release, ec.message()));
        if (before_changes)
            if (auto ready = before_changes(); !ready) return ready;
        remove_left_temporaries(index_file, ".tmp");
        // A folder in its place (never an index) fails the final write, which names it.
        if (std::filesystem::is_directory(os_file_path(index_file), ec)) return {};
        if (auto removed = remove_file(index_file); !removed)
            return std::unexpected(fmt::format("Không xoá được {}: {}", utf8_of_path(index_file), removed.error()));
        return {};
    };

    // The newest boot image of each build name stands for that build.
    Index index;
    for (const FoundFile& found : boot_images) {
        auto build_name = folder_name(build_name_folder(found.path));
        if (!build_name || !is_valid_utf8(*build_name))
            return std::unexpected(std::string("đường dẫn boot.img lạ"));
        const std::string& name = *build_name;
        if (std::ranges::any_of(index.build, [&](const Build& b) { return b.profile == name; })) continue;
        auto os = os_for_file_name(device.os, name);
        if (!os) {
            print_out("Bỏ qua {}: không khớp hệ điều hành nào của {}\n", name, device.id);
            continue;
        }
        if (auto removed = remove_index(); !removed) return std::unexpected(removed.error());
        auto build = release_build(found.path, name, *os, device, release);
        if (!build) return std::unexpected(build.error());
        if (*build) index.build.push_back(std::move(**build));
    }
    if (index.build.empty())
        return std::unexpected(fmt::format("Chưa có bản build nào trong {}", utf8_of_path(build_output)));

    if (auto w = write_file(index_file, render_index_toml(index)); !w) return std::unexpected(w.error());
    print_release_summary(index);
    return release;
}

}  // namespace brenvik
