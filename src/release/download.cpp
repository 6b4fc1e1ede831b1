#include "release/download.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "release/server.hpp"

namespace brenvik {
namespace {

constexpr std::size_t kPieceSize = 1024 * 1024;

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9); }

// The ".part" file, written unbuffered: every piece goes straight to the OS so that a write
// error is seen at the piece that caused it.
class PartFile {
public:
    ~PartFile() {
        if (file_) std::fclose(file_);
    }
    std::expected<void, std::string> open(const std::filesystem::path& path) {
        file_ = std::fopen(path.string().c_str(), "wb");
        if (!file_) return std::unexpected(std::string(std::strerror(errno)));
        std::setvbuf(file_, nullptr, _IONBF, 0);
        return {};
    }
    std::expected<void, std::string> write(const char* data, std::size_t size) {
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size)
            return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
        return {};
    }
    std::expected<void, std::string> close() {
        std::FILE* f = file_;
        file_ = nullptr;
        errno = 0;
        if (std::fclose(f) != 0) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
        return {};
    }

private:
    std::FILE* file_ = nullptr;
};

// The skip rule: the target has the expected length and its sidecar names the expected digest.
bool already_complete(const std::filesystem::path& target, const std::filesystem::path& sidecar,
                      const FileEntry& entry) {
    std::error_code ec;
    auto size = std::filesystem::file_size(target, ec);
    if (ec || size != entry.size) return false;
    auto text = read_file(sidecar);
    if (!text || !is_valid_utf8(*text)) return false;
    return trim(*text) == entry.sha256;
}

std::expected<void, std::string> download_file(const std::string& base, const std::filesystem::path& folder,
                                               const FileEntry& entry) {
    auto name = local_file_name(entry.path);
    if (!name) return std::unexpected(fmt::format("Tên file lạ: {}", entry.path));
    const auto target = folder / *name;
    const auto sidecar = folder / fmt::format(".{}.sha256", *name);
    const auto part = folder / (*name + ".part");

    if (already_complete(target, sidecar, entry)) {
        fmt::print("✓ {} đã có\n", *name);
        return {};
    }
    fmt::print("» Tải {} ({})\n", *name, gigabytes(entry.size));

    const std::string url = fmt::format("{}/{}", base, entry.path);
    auto response = http_get(url);
    if (!response) return std::unexpected(fmt::format("Không tải được {}: {}", url, response.error()));

    PartFile out;
    if (auto opened = out.open(part); !opened) return std::unexpected(opened.error());

    Sha256 hash;
    std::uint64_t received = 0;
    std::uint64_t last_percent = 0;
    std::vector<char> buffer(kPieceSize);
    for (;;) {
        auto n = response->read(buffer);
        if (!n) return std::unexpected(fmt::format("Đứt khi tải {}: {}", *name, n.error()));
        if (*n == 0) break;
        if (auto w = out.write(buffer.data(), *n); !w)
            return std::unexpected(fmt::format("Không ghi được {} ({}); ổ đầy?", part.string(), w.error()));
        hash.update(buffer.data(), *n);
        received += *n;
        const std::uint64_t percent = entry.size == 0 ? 0 : received * 100 / entry.size;
        if (percent >= last_percent + 2) {
            fmt::print("  {}: {}% ({} / {})\n", *name, percent, gigabytes(received), gigabytes(entry.size));
            last_percent = percent;
        }
    }
    if (auto c = out.close(); !c)
        return std::unexpected(fmt::format("Không ghi được {} ({}); ổ đầy?", part.string(), c.error()));

    const std::string digest = hex_digest(hash.finish());
    if (received != entry.size || digest != entry.sha256) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return std::unexpected(
            fmt::format("{} tải về sai ({} byte, SHA-256 {}); đã xoá, tải lại", *name, received, digest));
    }
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto w = write_file(sidecar, entry.sha256); !w) return std::unexpected(w.error());
    fmt::print("✓ {} đúng SHA-256\n", *name);
    return {};
}

}  // namespace

std::optional<std::string> local_file_name(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last.starts_with('.') || !is_valid_utf8(last) || last.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(last);
}

bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) ==
                                                                std::string_view::npos;
}

std::expected<std::filesystem::path, std::string> download_build(std::string_view setting, std::string_view id,
                                                                  const std::filesystem::path& images,
                                                                  const Build& build) {
    auto base = join_server_url(setting, id);
    if (!base) return std::unexpected(base.error());
    if (!is_plain_folder_name(build.profile))
        return std::unexpected(fmt::format("Tên bản dựng lạ, không dùng làm tên thư mục được: {}", build.profile));
    const auto folder = images / build.profile;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    for (const FileEntry& entry : build.files)
        if (auto done = download_file(*base, folder, entry); !done) return std::unexpected(done.error());
    return folder;
}

}  // namespace brenvik
