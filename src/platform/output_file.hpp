#pragma once
// Files written whole or not at all. The bytes go to a temporary file of its own name beside the
// final one; only once complete and flushed to disk is it renamed over the final name. A failure,
// a full disk or a stop at any moment leaves the old file (or none) at the final name, never part
// of the new one. Failures carry the OS's error text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace brenvik {

// A file written piece by piece (downloads, copies). Unbuffered: each write goes straight to the
// OS, so a failure is reported at the piece that caused it.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless it was committed.
    ~OutputFile();

    // Creates the temporary beside `path`, named by path's name, a dot, a part no other run uses,
    // and `suffix`. It is created by us alone: a link planted at that name makes it fail.
    std::expected<void, std::string> open(const std::filesystem::path& path, std::string_view suffix = ".tmp");
    std::expected<void, std::string> write(const char* data, std::size_t size);
    // Flushes the temporary to disk and closes it: what the OS held back until then (a full disk
    // on some file systems) is reported here.
    std::expected<void, std::string> close();
    // Closes the temporary if still open, then renames it over the final name, replacing a file
    // there (a link there is replaced, not followed). On failure the temporary is removed.
    std::expected<void, std::string> commit();
    // Closes and removes the temporary; the final name keeps what it had.
    void discard();

    const std::filesystem::path& temporary() const { return temporary_; }

private:
    static constexpr std::uint64_t kWriteBackStep = 8 << 20;
    std::filesystem::path final_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes written so far
    std::uint64_t started_ = 0;  // bytes whose write-back to disk was started
};

// `dest` becomes a hard link to `source`, put in place by a rename. Fails where the two cannot be
// linked (other volumes, a file system without links).
std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest);

// `dest` becomes a copy of `source`, written through OutputFile. The error names the file that
// failed: "Không đọc được {}: {}" (the source) or "Không ghi được {}: {}" (`dest`), with the OS's
// text; a write cut short by a full disk gives that text, never a generic input/output error.
std::expected<void, std::string> copy_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest);

// The loop of copy_into_place, given the platform's read of the open source: each call fills
// `buffer` with the next piece and gives its length (0 at the end) or the OS's error text.
using ReadPiece = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;
std::expected<void, std::string> copy_pieces(const std::filesystem::path& source, const std::filesystem::path& dest,
                                             const ReadPiece& read);

// The name of a temporary beside `path`: path's name, a dot, eight random hexadecimal digits, then
// `suffix`.
std::filesystem::path temporary_beside(const std::filesystem::path& path, std::string_view suffix);

// Removes what runs stopped by force left beside `path`: files named as temporary_beside names
// them for `suffix`. Only for a caller that holds the lock on the folder, so that no other run is
// still writing one.
void remove_left_temporaries(const std::filesystem::path& path, std::string_view suffix);

// One attempt of the platform's create call at a temporary name: made, or the name was taken, or
// it failed with the OS's error text.
struct TemporaryAttempt {
    bool made = false;
    bool taken = false;
    std::string error;
};
// Creates a temporary beside `path` with `make`, trying another name while the one tried is taken.
std::expected<std::filesystem::path, std::string> create_beside(
    const std::filesystem::path& path, std::string_view suffix,
    const std::function<TemporaryAttempt(const std::filesystem::path&)>& make);

}  // namespace brenvik
