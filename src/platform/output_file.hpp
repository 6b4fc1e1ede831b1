#pragma once
// Files written whole or not at all. The bytes go to a temporary file of its own name beside the
// final one; only once complete and flushed to disk is it renamed over the final name. A failure,
// a full disk or a stop at any moment leaves the old file (or none) at the final name, never part
// of the new one. Failures carry the OS's error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

// What a replaced file keeps of the one it replaces: its permission bits, owner and group (on
// Windows its attributes, of which the read-only mark is kept).
struct FileMode {
    std::uint32_t bits = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};
// The mode of the file at `path`, links followed; nothing when it is not a regular file.
std::optional<FileMode> mode_of(const std::filesystem::path& path);

// The file that writing `path` replaces: `path` itself, or where the chain of symbolic links
// standing there ends (the link stays a link; the file it leads to is replaced, in its own folder).
std::filesystem::path link_target(const std::filesystem::path& path);

// A file written piece by piece (downloads, copies). Unbuffered: each write goes straight to the
// OS, so a failure is reported at the piece that caused it.
class OutputFile {
public:
    // What happens to what stands at the final name.
    enum class Existing {
        keep,     // a link there is followed; the new file takes the old one's mode, owner and group
        replace,  // a link there is replaced, not followed; the new file has a mode of its own
    };

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary unless it was committed.
    ~OutputFile();

    // Creates the temporary beside the file it will replace (see Existing), named by that file's
    // name, a dot, a part no other run uses, and `suffix` (temporary_beside). It is created by us
    // alone: a link planted at that name makes it fail. A new file gets the umask's mode.
    std::expected<void, std::string> open(const std::filesystem::path& path, std::string_view suffix = ".tmp",
                                          Existing existing = Existing::keep);
    // Gives the file `mode` (with its owner and group when `with_owner`, where the process may
    // set them) in place of the one it had: a copy takes its source's.
    void set_mode(const FileMode& mode, bool with_owner);
    std::expected<void, std::string> write(const char* data, std::size_t size);
    // Flushes the temporary to disk and closes it: what the OS held back until then (a full disk
    // on some file systems) is reported here.
    std::expected<void, std::string> close();
    // Closes the temporary if still open, then renames it over the final name. On failure the
    // temporary is removed, unless keep_if_unplaced() was called and the rename failed: then it
    // stays, whole, and the error says where it is.
    std::expected<void, std::string> commit();
    // For bytes worth more than the name (a verified download): a failed rename keeps them.
    void keep_if_unplaced() { keep_if_unplaced_ = true; }
    // Closes and removes the temporary; the final name keeps what it had.
    void discard();

    const std::filesystem::path& temporary() const { return temporary_; }
    // The name the commit writes: the end of the link chain of the path given to open().
    const std::filesystem::path& final_path() const { return final_; }
    std::uint64_t written() const { return written_; }

    // Flushes written files to disk together and closes them, so that each commit() then only
    // renames. On Linux one syncfs per file system stands for the flush of each file, each of
    // which would wait for the disk's cache in turn. On failure gives the index of a file that
    // failed and the OS's text; every file then counts as unflushed.
    struct FlushFailure {
        std::size_t index = 0;
        std::string cause;
    };
    static std::expected<void, FlushFailure> flush_together(std::span<OutputFile* const> files);

private:
    static constexpr std::uint64_t kWriteBackStep = 8 << 20;
    void move_from(OutputFile& other) noexcept;
    // After the rename: what the host keeps of the mode only on the final name (Windows' read-only
    // mark, which would stop the rename).
    void finish_mode();
    std::filesystem::path final_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes written so far
    std::uint64_t started_ = 0;  // bytes whose write-back to disk was started
    bool read_only_ = false;     // Windows: the final file gets the read-only mark
    bool keep_if_unplaced_ = false;
};

// Many whole files put in place with one flush for them all: each is written under its temporary
// name and added here; commit() flushes them together, then renames each in the order added.
class OutputBatch {
public:
    struct Failure {
        std::size_t index = 0;  // of the file, in the order added
        std::string cause;
        std::filesystem::path temporary;  // the file's temporary, when its flush failed (else its rename)
    };
    void add(OutputFile file);
    bool empty() const { return files_.empty(); }
    std::size_t size() const { return files_.size(); }
    OutputFile& operator[](std::size_t i) { return files_[i]; }
    // Worth committing now, before a file of `coming` bytes is added: so many files or bytes, or
    // the first file has waited a while, so that a stop loses little that was already written.
    bool due(std::uint64_t coming = 0) const;
    // Flushes every file, then renames each over its final name in the order added, calling
    // `before_rename` with its index first. Stops at the first failure; the files not put in place
    // are removed, except one whose rename failed (OutputFile::commit). Empty afterwards.
    std::expected<void, Failure> commit(const std::function<void(std::size_t)>& before_rename = {});

private:
    std::vector<OutputFile> files_;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point first_{};
};

// `dest` becomes a hard link to `source`, put in place by a rename. Fails where the two cannot be
// linked (other volumes, a file system without links).
std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest);

// `dest` becomes a copy of `source` with the source's mode, written through OutputFile. The error
// names the file that failed: "Không đọc được {}: {}" (the source) or "Không ghi được {}: {}"
// (`dest`), with the OS's text; a write cut short by a full disk gives that text, never a generic
// input/output error.
std::expected<void, std::string> copy_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest);
// Every piece of a file as it is read or copied (to hash it on the way).
using SeePiece = std::function<void(std::span<const char> piece)>;
// The copy of copy_into_place written into `out`, opened for `dest`, and not yet flushed or
// committed; `seen` gets each piece copied. Errors as copy_into_place.
std::expected<void, std::string> copy_into(const std::filesystem::path& source, const std::filesystem::path& dest,
                                           OutputFile& out, const SeePiece& seen = {});

// The loop of copy_into, given the platform's read of the open source: each call fills `buffer`
// with the next piece and gives its length (0 at the end) or the OS's error text.
using ReadPiece = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;
std::expected<void, std::string> copy_pieces(const std::filesystem::path& source, const std::filesystem::path& dest,
                                             const ReadPiece& read, OutputFile& out, const SeePiece& seen);

// Whether `a` and `b` hold the same bytes, both read in 1 MiB pieces; `seen` gets each piece of
// `a` read up to the answer. A file that cannot be read gives "Không đọc được {}: {}".
std::expected<bool, std::string> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b,
                                            const SeePiece& seen = {});

// The name of a temporary beside `path`: path's name, a dot, eight random hexadecimal digits, then
// `suffix`. Where that would pass the folder's limit on a name's length, the name is cut short and
// followed by "~" in place of the dot, so that the temporary fits wherever `path` does.
std::filesystem::path temporary_beside(const std::filesystem::path& path, std::string_view suffix);

// Removes what runs stopped by force left beside the file that writing `path` replaces
// (link_target): files named as temporary_beside names them for `suffix`, except the names in
// `listed` (files of that folder that are wanted under such a name; compared ignoring case). Only
// for a caller that holds the lock on the folder, so that no other run is still writing one.
void remove_left_temporaries(const std::filesystem::path& path, std::string_view suffix,
                             std::span<const std::string> listed = {});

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
