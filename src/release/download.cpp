#include "release/download.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"
#include "release/server.hpp"

namespace brenvik {
namespace {

// Two entries must not meet at one local file: the second would replace the first (or use it as
// its ".part" file) and the build would pass for complete. Windows and macOS file systems ignore
// case, so names are compared in lower case. Unusable names are left to the download itself, which
// refuses them in their turn.
std::expected<void, std::string> check_distinct_names(const Build& build) {
    struct Named {
        std::string name;
        const FileEntry* entry;
    };
    std::map<std::string, Named> seen;  // by the name in lower case
    for (const FileEntry& entry : build.files)
        if (auto name = local_file_name(entry.path)) {
            auto [at, added] = seen.emplace(to_lower(*name), Named{*name, &entry});
            if (!added)
                return std::unexpected(fmt::format("Bản dựng có hai file cùng tên {} ({} và {}); không tải", *name,
                                                   shown_server_text(at->second.entry->path),
                                                   shown_server_text(entry.path)));
        }
    for (const auto& [key, file] : seen)
        if (auto clash = seen.find(key + ".part"); clash != seen.end())
            return std::unexpected(fmt::format("File {} ({}) trùng tên file tạm của {} ({}); không tải",
                                               clash->second.name, shown_server_text(clash->second.entry->path),
                                               file.name, shown_server_text(file.entry->path)));
    return {};
}

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9); }

// The skip rule: the target has the expected length and its sidecar names the expected digest.
bool already_complete(const std::filesystem::path& target, const std::filesystem::path& sidecar,
                      const FileEntry& entry) {
    std::error_code ec;
    auto size = std::filesystem::file_size(os_file_path(target), ec);
    if (ec || size != entry.size) return false;
    auto text = read_file(sidecar);
    return text && file_value(*text) == entry.sha256;
}

// Verified files waiting to be put in place, many small ones flushed to disk together.
struct Verified {
    OutputBatch files;
    struct Sidecar {
        std::string name;
        std::filesystem::path target, sidecar;
        std::string sha256;
    };
    std::vector<Sidecar> sidecars;  // one per file, in the same order
};

// Puts the verified files in place, each followed by its sidecar; only then is a file called
// verified, since before that nothing on disk vouches for it.
std::expected<void, std::string> put_in_place(Verified& verified) {
    const auto sidecars = std::exchange(verified.sidecars, {});
    // The old sidecar vouches for the file about to be replaced: it goes first, so that a run
    // stopped between the rename and the new sidecar never skips a file it did not verify.
    auto placed = verified.files.commit([&](std::size_t i) {
        std::error_code ec;
        if (!std::filesystem::is_directory(sidecars[i].sidecar, ec)) std::filesystem::remove(sidecars[i].sidecar, ec);
    });
    // Another program may hold the old file open (Windows then refuses to replace it).
    if (!placed) {
        const auto& failure = placed.error();
        if (!failure.temporary.empty())
            return std::unexpected(
                fmt::format("Không ghi được {} ({}); ổ đầy?", utf8_of_path(failure.temporary), failure.cause));
        return std::unexpected(not_written_text(sidecars[failure.index].target, failure.cause));
    }
    OutputBatch written;
    for (const auto& s : sidecars) {
        OutputFile out;
        auto w = out.open(s.sidecar);
        if (w) w = out.write(s.sha256.data(), s.sha256.size());
        if (!w) return std::unexpected(not_written_text(s.sidecar, w.error()));
        written.add(std::move(out));
    }
    if (auto done = written.commit(); !done)
        return std::unexpected(not_written_text(sidecars[done.error().index].sidecar, done.error().cause));
    for (const auto& s : sidecars) print_out("✓ {} đúng SHA-256\n", s.name);
    return {};
}

std::expected<void, std::string> download_file(const std::string& base, const std::filesystem::path& folder,
                                               const FileEntry& entry, std::span<const std::string> listed,
                                               Verified& verified) {
    auto name = local_file_name(entry.path);
    if (!name) return std::unexpected(fmt::format("Tên file lạ: {}", shown_server_text(entry.path)));
    const auto target = folder / path_from_utf8(*name);
    const auto sidecar = folder / path_from_utf8(fmt::format(".{}.sha256", *name));

    if (already_complete(target, sidecar, entry)) {
        print_out("✓ {} đã có\n", *name);
        return {};
    }
    // What a run stopped by force left of this file; the images folder's lock says no run is
    // writing it now. A file of the build that bears such a name stays.
    remove_left_temporaries(target, ".part", listed);
    print_out("» Tải {} ({})\n", *name, gigabytes(entry.size));

    const std::string url = fmt::format("{}/{}", base, url_path(entry.path));
    OutputFile out;
    Sha256 hash;
    DownloadProgress progress(*name, entry.size);
    // Each run writes a ".part" file of its own name, so that it renames only what it wrote and
    // hashed itself, also while another run fetches the same file.
    const auto not_written = [&](const std::string& cause) {
        return std::unexpected(fmt::format("Không ghi được {} ({}); ổ đầy?", utf8_of_path(out.temporary()), cause));
    };
    // Set when the reply passed the announced size: it can no longer match, so the transfer
    // stops there rather than filling the disk.
    bool overran = false;
    HttpReceiver receiver{
        // The ".part" file is created only once the server has answered with the file.
        .start = [&]() -> std::expected<void, std::string> {
            if (auto opened = out.open(target, ".part"); !opened)
                return std::unexpected(not_written_text(target, opened.error()));
            return {};
        },
        .piece = [&](std::span<const char> piece) -> std::expected<void, std::string> {
            overran = piece.size() > entry.size - progress.received();
            if (!overran) {
                if (auto w = out.write(piece.data(), piece.size()); !w) return not_written(w.error());
            }
            hash.update(piece.data(), piece.size());
            if (auto line = progress.advance(piece.size())) print_out("{}", *line);
            if (overran) return std::unexpected(std::string("overran"));
            return {};
        }};
    // A wrong length or digest, or a failed hash: what was written of the file goes. (So it does
    // on any other failure, when `out` goes.)
    const auto refuse = [&](const std::expected<std::array<std::uint8_t, 32>, std::string>& digest)
        -> std::expected<void, std::string> {
        out.discard();
        if (!digest) return std::unexpected(digest.error());
        return std::unexpected(fmt::format("{} tải về sai ({} byte, SHA-256 {}); đã xoá, tải lại", *name,
                                           progress.received(), hex_digest(*digest)));
    };
    if (auto got = http_get_stream(url, receiver); !got) {
        const HttpError& e = got.error();
        switch (e.stage) {
            case HttpError::Stage::request: return std::unexpected(fmt::format("Không tải được {}: {}", url, e.text));
            case HttpError::Stage::body: return std::unexpected(fmt::format("Đứt khi tải {}: {}", *name, e.text));
            case HttpError::Stage::receiver:
                return overran ? refuse(hash.finish()) : std::unexpected(e.text);
        }
    }
    const auto finished = hash.finish();
    if (!finished || progress.received() != entry.size || hex_digest(*finished) != entry.sha256)
        return refuse(finished);
    out.keep_if_unplaced();
    verified.files.add(std::move(out));
    verified.sidecars.push_back({*name, target, sidecar, entry.sha256});
    return {};
}

}  // namespace

std::optional<std::string> DownloadProgress::advance(std::uint64_t piece) {
    received_ += piece;
    const std::uint64_t percent = size_ == 0 ? 0 : received_ * 100 / size_;
    if (percent < last_percent_ + 2) return std::nullopt;
    last_percent_ = percent;
    return fmt::format("  {}: {}% ({} / {})\n", name_, percent, gigabytes(received_), gigabytes(size_));
}

std::expected<std::filesystem::path, std::string> download_build(
    std::string_view setting, std::string_view id, const std::filesystem::path& images, const Build& build,
    const std::function<std::expected<void, std::string>()>& before_writing) {
    auto base = join_server_url(setting, id);
    if (!base) return std::unexpected(base.error());
    if (!is_portable_name(build.profile))
        return std::unexpected(
            fmt::format("Tên bản dựng lạ, không dùng làm tên thư mục được: {}", shown_server_text(build.profile)));
    if (auto distinct = check_distinct_names(build); !distinct) return std::unexpected(distinct.error());
    const auto folder = images / path_from_utf8(build.profile);
    std::error_code ec;
    std::filesystem::create_directories(os_file_path(folder), ec);
    if (ec) return std::unexpected(ec.message());
    if (before_writing)
        if (auto ready = before_writing(); !ready) return std::unexpected(ready.error());
    // The build's own names, which the clean-up of leftovers never takes for one.
    std::vector<std::string> listed;
    for (const FileEntry& entry : build.files)
        if (auto name = local_file_name(entry.path)) listed.push_back(*name);
    Verified verified;
    for (const FileEntry& entry : build.files) {
        // Files verified a while ago, or before a large one, do not wait for it.
        std::expected<void, std::string> done;
        if (verified.files.due(entry.size)) done = put_in_place(verified);
        if (done) done = download_file(*base, folder, entry, listed, verified);
        if (done && verified.files.due()) done = put_in_place(verified);
        // What was verified before a failure is kept.
        if (!done) {
            (void)put_in_place(verified);
            return std::unexpected(done.error());
        }
    }
    if (auto done = put_in_place(verified); !done) return std::unexpected(done.error());
    return folder;
}

}  // namespace brenvik
