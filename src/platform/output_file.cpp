#include "platform/output_file.hpp"

#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace brenvik {

std::expected<void, std::string> OutputFile::commit() {
    auto done = close();
    if (done) done = replace_file(temporary_, final_);
    if (!done) {
        discard();
        return done;
    }
    temporary_.clear();
    return {};
}

std::filesystem::path temporary_beside(const std::filesystem::path& path, std::string_view suffix) {
    // Random, so that two runs writing the same file at once never share a temporary.
    thread_local std::mt19937 pick{std::random_device{}()};
    std::filesystem::path name = path.filename();
    name += path_from_utf8(fmt::format(".{:08x}{}", static_cast<std::uint32_t>(pick()), suffix));
    return path.parent_path() / name;
}

void remove_left_temporaries(const std::filesystem::path& path, std::string_view suffix) {
    const std::string lead = utf8_of_path(path.filename()) + ".";
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(os_file_path(path.parent_path()), ec)) {
        const std::string name = utf8_of_path(entry.path().filename());
        if (name.size() != lead.size() + 8 + suffix.size() || !name.starts_with(lead) || !name.ends_with(suffix))
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(lead.size()),
                         name.begin() + static_cast<std::ptrdiff_t>(lead.size() + 8), is_hex))
            continue;
        if (entry.is_regular_file(ec)) (void)remove_file(entry.path());
    }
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
