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

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
    OutputFile out;
    auto written = out.open(path);
    if (written) written = out.write(bytes.data(), bytes.size());
    if (written) written = out.commit();
    if (!written) return std::unexpected(not_written_text(path, written.error()));
    return {};
}

}  // namespace brenvik
