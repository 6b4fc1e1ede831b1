#include "release/release_writer.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "device/images.hpp"
#include "platform/files.hpp"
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
    auto written = std::filesystem::last_write_time(file, ec);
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

}  // namespace

std::expected<std::filesystem::path, std::string> write_release(const std::filesystem::path& device_folder,
                                                                 const Device& device,
                                                                 const std::filesystem::path& build_output) {
    const auto release = device_folder / "release" / path_from_utf8(device.id);

    std::vector<FoundFile> boot_images;
    collect_named_files(build_output, device.boot_image, 5, boot_images);
    sort_newest_first(boot_images);

    Index index;
    for (const FoundFile& found : boot_images) {
        const std::filesystem::path& boot = found.path;
        auto build_name = folder_name(boot.parent_path().parent_path().parent_path());
        if (!build_name || !is_valid_utf8(*build_name))
            return std::unexpected(std::string("đường dẫn boot.img lạ"));
        const std::string& a = *build_name;
        if (std::ranges::any_of(index.build, [&](const Build& b) { return b.profile == a; })) continue;
        auto os = os_for_file_name(device.os, a);
        if (!os) {
            fmt::print("Bỏ qua {}: không khớp hệ điều hành nào của {}\n", a, device.id);
            continue;
        }

        const std::pair<std::string_view, std::filesystem::path> sources[] = {
            {"boot", boot},
            {"root", boot.parent_path().parent_path() / "userdata" / path_from_utf8(device.root_image)},
        };
        Build build{.os = *os, .profile = a, .date = {}, .files = {}};
        for (const auto& [kind, source] : sources) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(source, ec)) {
                fmt::print("{}: chưa có {}, bỏ qua file này\n", a, utf8_of_path(source));
                continue;
            }
            std::string name = utf8_of_path(source.filename());
            if (!is_valid_utf8(name)) name.clear();
            const auto dest = release / path_from_utf8(a) / path_from_utf8(name);
            std::filesystem::create_directories(dest.parent_path(), ec);
            if (ec) return std::unexpected(ec.message());
            // A hard link copies no bytes; only when linking is impossible (another volume, a file
            // system without links) are the bytes copied. A link made by an earlier run is kept.
            if (!std::filesystem::equivalent(source, dest, ec)) {
                if (auto removed = remove_file(dest); !removed && !std::filesystem::is_directory(dest, ec))
                    return std::unexpected(
                        fmt::format("Không chép được {}: {}", utf8_of_path(source), removed.error()));
                std::filesystem::create_hard_link(source, dest, ec);
            }
            if (ec) {
                ec.clear();
                std::filesystem::copy_file(source, dest, std::filesystem::copy_options::overwrite_existing, ec);
                if (ec) return std::unexpected(fmt::format("Không chép được {}: {}", utf8_of_path(source), ec.message()));
            }
            fmt::print("» SHA-256 {}/{}...\n", a, name);
            auto size = std::filesystem::file_size(dest, ec);
            if (ec) return std::unexpected(ec.message());
            auto digest = sha256_file(dest);
            if (!digest) return std::unexpected(digest.error());
            build.files.push_back(FileEntry{.kind = std::string(kind),
                                            .path = fmt::format("{}/{}", a, name),
                                            .size = size,
                                            .sha256 = std::move(*digest)});
        }
        if (std::ranges::none_of(build.files, [](const FileEntry& f) { return f.kind == "boot"; })) continue;
        build.date = utc_date(boot);
        index.build.push_back(std::move(build));
    }
    if (index.build.empty())
        return std::unexpected(fmt::format("Chưa có bản build nào trong {}", utf8_of_path(build_output)));

    if (auto w = write_file(release / "index.toml", render_index_toml(index)); !w) return std::unexpected(w.error());
    for (const Build& b : index.build) {
        std::uint64_t total = 0;
        for (const FileEntry& f : b.files) total += f.size;
        fmt::print("✓ {} ({}): {} file, {}\n", b.profile, b.os, b.files.size(), gigabytes(total));
    }
    return release;
}

}  // namespace brenvik
