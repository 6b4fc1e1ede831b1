/*
 * Implements the committing side of whole-file writing and the helpers around it. temporary_lead
 * and temporary_beside fix the naming of temporaries, which remove_left_temporaries later matches
 * to clear what stopped runs left. create_beside retries that naming while a name is taken.
 * OutputFile::commit closes and renames; OutputBatch holds files until one flush covers them all,
 * then commits each in the order added. copy_pieces drives an OutputFile from a caller's read
 * function with a per-thread buffer, and same_bytes compares two files piece by piece.
 */
#include "platform/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace brenvik {
namespace {

// 1 MiB: the size of each copy buffer and of each piece same_bytes compares.
constexpr std::size_t kPiece = 1 << 20;
// A batch is committed at this many files or bytes, or when its first file has waited this long.
constexpr std::size_t kBatchFiles = 128;
// 64 MiB.
constexpr std::uint64_t kBatchBytes = 64 << 20;
constexpr auto kBatchWait = std::chrono::seconds(2);

// What comes before the unique part in the names of the temporaries of `path`: its name and a
// dot, or, where that would pass the folder's limit, as much of its name as fits and "~".
std::string temporary_lead(const std::filesystem::path& path, std::string_view suffix) {
    // The trial name uses a zero padded to eight digits, the same width as any random part, so a
    // lead that fits here fits for every temporary.
    const std::size_t limit = name_limit(path.parent_path());
    const auto fits = [&](const std::string& lead) {
        return name_length(path_from_utf8(fmt::format("{}{:08x}{}", lead, 0, suffix))) <= limit;
    };
    const std::string name = utf8_of_path(path.filename());
    if (fits(name + ".")) return name + ".";
    std::string cut = name;
    // Each pass drops one UTF-8 character: `end` moves back over continuation bytes (10xxxxxx) to
    // the character's first byte, so a two-byte "é" goes in one step. An empty cut leaves "~"
    // alone as the lead.
    while (!cut.empty() && !fits(cut + "~")) {
        // A whole character at a time, so that the cut name stays UTF-8.
        std::size_t end = cut.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xc0) == 0x80) --end;
        cut.resize(end);
    }
    return cut + "~";
}

}  // namespace

// Follows the chain of links at `path`; an error, or a name that is no link, ends it at the last
// path reached.
std::filesystem::path link_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    std::error_code ec;
    // As many links as the OS itself follows; a longer chain (a loop) fails when it is opened.
    for (int hops = 0; hops < 40; ++hops) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(os_file_path(at), ec))) break;
        auto to = std::filesystem::read_symlink(os_file_path(at), ec);
        if (ec) break;
        // A relative target is read from the link's own folder, e.g. /a/link pointing to "../b"
        // gives /a/../b.
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    return at;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { move_from(other); }

// The temporary this object already holds is discarded before the other's is taken over.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        move_from(other);
    }
    return *this;
}

void OutputFile::move_from(OutputFile& other) noexcept {
    final_ = std::move(other.final_);
    // The source is left with no temporary and no descriptor, so its destructor removes nothing.
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::exchange(other.fd_, -1);
    written_ = other.written_;
    started_ = other.started_;
    read_only_ = other.read_only_;
    keep_if_unplaced_ = other.keep_if_unplaced_;
}

// A close failure discards the temporary; a rename failure discards it as well, unless
// keep_if_unplaced was called.
std::expected<void, std::string> OutputFile::commit() {
    if (auto closed = close(); !closed) {
        discard();
        return closed;
    }
    if (auto moved = replace_file(temporary_, final_); !moved) {
        if (!keep_if_unplaced_) {
            discard();
            return moved;
        }
        // The new bytes are whole: they stay where the user can take them.
        auto kept = fmt::format("{}; bản mới vẫn còn ở {}", moved.error(), utf8_of_path(temporary_));
        // Cleared so the destructor does not remove the kept file; the message names its path.
        temporary_.clear();
        return std::unexpected(std::move(kept));
    }
    // The temporary's name no longer exists after the rename, so there is nothing left for the
    // destructor to remove.
    temporary_.clear();
    finish_mode();
    return {};
}

// The wait for kBatchWait starts when the first file enters an empty batch.
void OutputBatch::add(OutputFile file) {
    if (files_.empty()) first_ = std::chrono::steady_clock::now();
    bytes_ += file.written();
    files_.push_back(std::move(file));
}

// An empty batch is never due. With 60 MiB held and 8 MiB coming, 68 MiB reaches kBatchBytes, so
// the batch is due.
bool OutputBatch::due(std::uint64_t coming) const {
    if (files_.empty()) return false;
    return files_.size() >= kBatchFiles || bytes_ + coming >= kBatchBytes ||
           std::chrono::steady_clock::now() - first_ >= kBatchWait;
}

std::expected<void, OutputBatch::Failure> OutputBatch::commit(const std::function<void(std::size_t)>& before_rename) {
    // Whatever happens, the batch is empty afterwards: the files not put in place go with it.
    auto batch = std::exchange(files_, {});
    bytes_ = 0;
    std::vector<OutputFile*> all;
    for (OutputFile& file : batch) all.push_back(&file);
    // A flush failure reports its file's index and temporary path.
    if (auto flushed = OutputFile::flush_together(all); !flushed) {
        const std::size_t i = flushed.error().index;
        return std::unexpected(Failure{i, std::move(flushed.error().cause), batch[i].temporary()});
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (before_rename) before_rename(i);
        // The first failed commit stops the loop; the files after it are never renamed.
        if (auto committed = batch[i].commit(); !committed) return std::unexpected(Failure{i, committed.error()});
    }
    return {};
}

std::filesystem::path temporary_beside(const std::filesystem::path& path, std::string_view suffix) {
    // Random, so that two runs writing the same file at once never share a temporary.
    thread_local std::mt19937 pick{std::random_device{}()};
    const auto unique = static_cast<std::uint32_t>(pick());
    // E.g. "data.bin" with ".tmp" gives a name such as "data.bin.1a2b3c4d.tmp".
    return path.parent_path() / path_from_utf8(fmt::format("{}{:08x}{}", temporary_lead(path, suffix), unique, suffix));
}

void remove_left_temporaries(const std::filesystem::path& path, std::string_view suffix,
                             std::span<const std::string> listed) {
    // The link's target decides the folder, since temporaries are created beside the file that
    // gets replaced.
    const auto real = link_target(path);
    const std::string lead = temporary_lead(real, suffix);
    const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::vector<std::string> wanted;
    for (const std::string& name : listed) wanted.push_back(to_lower(name));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(os_file_path(real.parent_path()), ec)) {
        const std::string name = utf8_of_path(entry.path().filename());
        // Only names of the exact shape are considered: lead, eight lowercase hex digits as {:08x}
        // writes them, then the suffix.
        if (name.size() != lead.size() + 8 + suffix.size() || !name.starts_with(lead) || !name.ends_with(suffix))
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(lead.size()),
                         name.begin() + static_cast<std::ptrdiff_t>(lead.size() + 8), is_hex))
            continue;
        // Wanted names are compared in lower case on both sides.
        if (std::ranges::find(wanted, to_lower(name)) != wanted.end()) continue;
        // Only regular files are removed, and a failed removal is ignored.
        if (entry.is_regular_file(ec)) (void)remove_file(entry.path());
    }
}

std::expected<std::filesystem::path, std::string> create_beside(
    const std::filesystem::path& path, std::string_view suffix,
    const std::function<TemporaryAttempt(const std::filesystem::path&)>& make) {
    // A taken name is retried with a fresh random part. On the 101st attempt the error is
    // returned, whatever the cause.
    for (int tries = 0;; ++tries) {
        auto temporary = temporary_beside(path, suffix);
        auto attempt = make(temporary);
        if (attempt.made) return temporary;
        if (!attempt.taken || tries == 100) return std::unexpected(std::move(attempt.error));
    }
}

std::expected<void, std::string> copy_pieces(const std::filesystem::path& source, const std::filesystem::path& dest,
                                             const ReadPiece& read, OutputFile& out, const SeePiece& seen) {
    const auto unwritten = [&](const std::string& cause) { return not_written_text(dest, cause); };
    if (auto opened = out.open(dest); !opened) return std::unexpected(unwritten(opened.error()));
    // The source's mode bits are copied without its owner and group.
    if (auto mode = mode_of(source)) out.set_mode(*mode, false);
    // One buffer for every copy: thousands of small files would each pay for clearing a new one.
    thread_local std::vector<char> buffer(kPiece);
    for (;;) {
        auto got = read(buffer);
        if (!got) return std::unexpected(not_read_text(source, got.error()));
        // The end of the source: the copy stays in `out`, neither flushed nor committed.
        if (*got == 0) return {};
        if (auto w = out.write(buffer.data(), *got); !w) return std::unexpected(unwritten(w.error()));
        // `seen` gets a piece only after it has been written.
        if (seen) seen(std::span<const char>(buffer.data(), *got));
    }
}

std::expected<void, std::string> copy_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    OutputFile out;
    // copy_into's errors already name the file; only a commit failure needs wrapping here.
    if (auto copied = copy_into(source, dest, out); !copied) return copied;
    if (auto committed = out.commit(); !committed) return std::unexpected(not_written_text(dest, committed.error()));
    return {};
}

std::expected<bool, std::string> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b,
                                            const SeePiece& seen) {
    std::ifstream in_a, in_b;
    for (auto [in, path] : {std::pair{&in_a, &a}, std::pair{&in_b, &b}}) {
        // errno is cleared first, so a stale value is never reported; with none set, EIO's text is
        // used.
        errno = 0;
        in->open(os_file_path(*path), std::ios::binary);
        if (!*in) return std::unexpected(not_read_text(*path, std::generic_category().message(errno ? errno : EIO)));
    }
    thread_local std::vector<char> piece_a(kPiece), piece_b(kPiece);
    for (;;) {
        // Both reads ask for a full piece; gcount falls below kPiece only at a file's end.
        const auto got_a = in_a.read(piece_a.data(), kPiece).gcount();
        const auto got_b = in_b.read(piece_b.data(), kPiece).gcount();
        for (auto [in, path] : {std::pair{&in_a, &a}, std::pair{&in_b, &b}})
            if (in->bad()) return std::unexpected(not_read_text(*path, std::generic_category().message(EIO)));
        // `seen` gets each piece of `a` read, the differing piece included.
        if (seen) seen(std::span<const char>(piece_a.data(), static_cast<std::size_t>(got_a)));
        if (got_a != got_b || !std::equal(piece_a.begin(), piece_a.begin() + got_a, piece_b.begin())) return false;
        // Equal short pieces mean both files ended: two 2.5 MiB files match on their third, 0.5
        // MiB pieces, and two 2 MiB files on empty third pieces.
        if (got_a < static_cast<std::streamsize>(kPiece)) return true;
    }
}

}  // namespace brenvik
