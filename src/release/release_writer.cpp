#include "release/release_writer.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <utility>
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

// The release folder as it is being written. Nothing that stands there with the same bytes is
// touched; `index.toml` goes right before the first file that changes, so that a run stopped or
// failed midway leaves no index that its files do not match, while a run that changes no file
// never takes it away from a server that serves the folder. Copies wait in a batch to be flushed
// to disk together.
class ReleaseFolder {
public:
    using BeforeChanges = std::function<std::expected<void, std::string>()>;
    ReleaseFolder(std::filesystem::path index_file, BeforeChanges before_changes)
        : index_file_(std::move(index_file)), before_changes_(std::move(before_changes)) {}

    // Puts `source` at `dest` and gives its length and digest. A hard link copies no bytes; only
    // when linking is impossible (another volume, a file system without links) are the bytes
    // copied, taking the source's mode. Either is made under a temporary name and renamed over
    // `dest` (or the file a link there leads to), so `dest` is never a partial copy. A link made
    // by an earlier run, and a copy with the same bytes, stay as they are.
    std::expected<std::pair<std::uint64_t, std::string>, std::string> place(const std::filesystem::path& source,
                                                                             const std::filesystem::path& dest,
                                                                             std::span<const std::string> listed) {
        if (auto ready = prepare(); !ready) return std::unexpected(ready.error());
        std::error_code ec;
        std::filesystem::create_directories(os_file_path(dest.parent_path()), ec);
        if (ec) return std::unexpected(not_written_text(dest, ec.message()));
        remove_left_temporaries(dest, ".tmp", listed);
        auto hash = std::make_unique<Sha256>();
        const auto see = [&](std::span<const char> piece) { hash->update(piece.data(), piece.size()); };
        std::optional<std::uint64_t> copied;  // the length of a copy on its way
        bool hashed = false;                  // `hash` has seen every byte of what stands at `dest`
        if (!std::filesystem::equivalent(os_file_path(source), os_file_path(dest), ec) &&
            !(hashed = holds(source, dest, see))) {
            hash = std::make_unique<Sha256>();
            if (auto removed = remove_index(); !removed) return std::unexpected(removed.error());
            if (!link_into_place(source, dest)) {
                OutputFile out;
                if (auto c = copy_into(source, dest, out, see); !c) return std::unexpected(c.error());
                copied = out.written();
                copies_.add(std::move(out));
                copy_names_.push_back(dest);
                if (copies_.due())
                    if (auto put = put_copies_in_place(); !put) return std::unexpected(put.error());
            }
        }
        ec.clear();
        std::uint64_t size = copied ? *copied : std::filesystem::file_size(os_file_path(dest), ec);
        if (ec) return std::unexpected(ec.message());
        if (copied || hashed) {
            auto digest = hash->finish();
            if (!digest) return std::unexpected(digest.error());
            return std::pair{size, hex_digest(*digest)};
        }
        auto digest = sha256_file(dest);
        if (!digest) return std::unexpected(digest.error());
        return std::pair{size, std::move(*digest)};
    }

    std::expected<void, std::string> put_copies_in_place() {
        const auto names = std::exchange(copy_names_, {});
        if (auto put = copies_.commit(); !put)
            return std::unexpected(not_written_text(names[put.error().index], put.error().cause));
        return {};
    }

    // Writes the index last, keeping the mode of the one it replaces (also of one taken away by
    // this run) and, where it is a link, the link.
    std::expected<void, std::string> write_index(const std::string& text) {
        if (auto ready = prepare(); !ready) return ready;
        if (auto put = put_copies_in_place(); !put) return put;
        if (!index_mode_) return write_file(index_file_, text);
        OutputFile out;
        auto w = out.open(index_file_);
        if (w) out.set_mode(*index_mode_, true);
        if (w) w = out.write(text.data(), text.size());
        if (w) w = out.commit();
        if (!w) return std::unexpected(not_written_text(index_file_, w.error()));
        return {};
    }

private:
    // Before the first look at what stands in the folder: the folder is made here, not before, so
    // that a run that collects nothing leaves nothing behind; then the caller takes its lock, and
    // what a run stopped by force left goes, now that no other run is writing it.
    std::expected<void, std::string> prepare() {
        if (prepared_) return {};
        prepared_ = true;
        std::error_code ec;
        std::filesystem::create_directories(os_file_path(index_file_.parent_path()), ec);
        if (ec) return std::unexpected(not_written_text(index_file_.parent_path(), ec.message()));
        if (before_changes_)
            if (auto ready = before_changes_(); !ready) return ready;
        remove_left_temporaries(index_file_, ".tmp");
        return {};
    }

    // `dest` (or where its links lead) already holds the bytes of `source`; they were read and
    // handed to `see` on the way.
    static bool holds(const std::filesystem::path& source, const std::filesystem::path& dest, const SeePiece& see) {
        std::error_code ec;
        const auto target = link_target(dest);
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(os_file_path(target), ec))) return false;
        const auto size = std::filesystem::file_size(os_file_path(target), ec);
        if (ec || size != std::filesystem::file_size(os_file_path(source), ec) || ec) return false;
        auto same = same_bytes(target, source, see);
        return same && *same;
    }

    std::expected<void, std::string> remove_index() {
        if (index_removed_) return {};
        index_removed_ = true;
        std::error_code ec;
        // A link stays: the file it leads to goes, and is written there anew.
        const auto target = link_target(index_file_);
        // A folder in its place (never an index) fails the final write, which names it.
        if (std::filesystem::is_directory(os_file_path(target), ec)) return {};
        index_mode_ = mode_of(target);
        if (auto removed = remove_file(target); !removed)
            return std::unexpected(fmt::format("Không xoá được {}: {}", utf8_of_path(index_file_), removed.error()));
        return {};
    }

    std::filesystem::path index_file_;
    BeforeChanges before_changes_;
    bool prepared_ = false;
    bool index_removed_ = false;
    std::optional<FileMode> index_mode_;  // of the index this run took away
    OutputBatch copies_;
    std::vector<std::filesystem::path> copy_names_;  // the destination of each copy in the batch
};

// One file of build `name` placed in the release folder and hashed; nothing (after saying so) when
// the build has no such file.
std::expected<std::optional<FileEntry>, std::string> release_file(std::string_view kind,
                                                                  const std::filesystem::path& source,
                                                                  const std::filesystem::path& release,
                                                                  const std::string& name,
                                                                  std::span<const std::string> listed,
                                                                  ReleaseFolder& folder) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) {
        print_out("{}: chưa có {}, bỏ qua file này\n", name, utf8_of_path(source));
        return std::nullopt;
    }
    std::string file_name = utf8_of_path(source.filename());
    if (!is_valid_utf8(file_name)) file_name.clear();
    const auto dest = release / path_from_utf8(name) / path_from_utf8(file_name);
    print_out("» SHA-256 {}/{}...\n", name, file_name);
    auto placed = folder.place(source, dest, listed);
    if (!placed) return std::unexpected(placed.error());
    return FileEntry{.kind = std::string(kind),
                     .path = fmt::format("{}/{}", name, file_name),
                     .size = placed->first,
                     .sha256 = std::move(placed->second)};
}

// The build of one boot image with its files in the release folder; nothing when its boot image
// could not be placed.
std::expected<std::optional<Build>, std::string> release_build(const std::filesystem::path& boot,
                                                               const std::string& name, const std::string& os,
                                                               const Device& device,
                                                               const std::filesystem::path& release,
                                                               ReleaseFolder& folder) {
    const std::pair<std::string_view, std::filesystem::path> sources[] = {
        {"boot", boot},
        {"root", root_image_beside(boot, device.root_image)},
    };
    // The names the build's files take in its folder, which the clean-up never takes for leftovers.
    std::vector<std::string> listed;
    for (const auto& [kind, source] : sources) listed.push_back(utf8_of_path(source.filename()));
    Build build{.os = os, .profile = name, .date = {}, .files = {}};
    for (const auto& [kind, source] : sources) {
        auto entry = release_file(kind, source, release, name, listed, folder);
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

    ReleaseFolder folder(release / "index.toml", before_changes);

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
        auto build = release_build(found.path, name, *os, device, release, folder);
        if (!build) return std::unexpected(build.error());
        if (*build) index.build.push_back(std::move(**build));
    }
    if (index.build.empty()) {
        if (auto put = folder.put_copies_in_place(); !put) return std::unexpected(put.error());
        return std::unexpected(fmt::format("Chưa có bản build nào trong {}", utf8_of_path(build_output)));
    }
    if (auto w = folder.write_index(render_index_toml(index)); !w) return std::unexpected(w.error());
    print_release_summary(index);
    return release;
}

}  // namespace brenvik
