#include "platform/files.hpp"

#include <fmt/format.h>

#include "platform/output_file.hpp"
#include "platform/paths.hpp"

namespace brenvik {

std::string not_written_text(const std::filesystem::path& path, std::string_view cause) {
    return fmt::format("Không ghi được {}: {}", utf8_of_path(path), cause);
}

std::string not_read_text(const std::filesystem::path& path, std::string_view cause) {
    return fmt::format("Không đọc được {}: {}", utf8_of_path(path), cause);
}

namespace {

// The file at `path` (or where its links lead) already holds exactly `bytes`.
bool holds_already(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    const auto target = link_target(path);
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(os_file_path(target), ec))) return false;
    if (std::filesystem::file_size(os_file_path(target), ec) != bytes.size() || ec) return false;
    auto old = read_file(target);
    return old && *old == bytes;
}

}  // namespace

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Rewriting the same bytes would change nothing but cost a flush to disk, several times over
    // in every boot-menu run (its pictures and fonts, the support files).
    if (holds_already(path, bytes)) return {};
    OutputFile out;
    auto written = out.open(path);
    if (written) written = out.write(bytes.data(), bytes.size());
    if (written) written = out.commit();
    if (!written) return std::unexpected(not_written_text(path, written.error()));
    return {};
}

}  // namespace brenvik
