#include "platform/output_file.hpp"

#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace brenvik {

std::filesystem::path temporary_beside(const std::filesystem::path& path, std::string_view suffix) {
    // Random, so that two runs writing the same file at once never share a temporary.
    thread_local std::mt19937 pick{std::random_device{}()};
    std::filesystem::path name = path.filename();
    name += path_from_utf8(fmt::format(".{:08x}{}", static_cast<std::uint32_t>(pick()), suffix));
    return path.parent_path() / name;
}

std::expected<std::filesystem::path, std::string> create_beside(
    const std::filesystem::path& path, std::string_view suffix,
    const std::function<TemporaryAttempt(const std::filesystem::path&)>& make) {
    for (int tries = 0;; ++tries) {
        auto temporary = temporary_beside(path, suffix);
        auto attempt = make(temporary);
        if (attempt.made) return temporary;
        if (!attempt.taken || tries == 100) return std::unexpected(std::move(attempt.error));
    }
}

std::expected<void, std::string> copy_pieces(const std::filesystem::path& source, const std::filesystem::path& dest,
                                             const ReadPiece& read) {
    const auto unwritten = [&](const std::string& cause) { return not_written_text(dest, cause); };
    OutputFile out;
    if (auto opened = out.open(dest); !opened) return std::unexpected(unwritten(opened.error()));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        auto got = read(buffer);
        if (!got) return std::unexpected(not_read_text(source, got.error()));
        if (*got == 0) {
            if (auto committed = out.commit(); !committed) return std::unexpected(unwritten(committed.error()));
            return {};
        }
        if (auto w = out.write(buffer.data(), *got); !w) return std::unexpected(unwritten(w.error()));
    }
}

}  // namespace brenvik
