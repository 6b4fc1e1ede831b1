#pragma once
// Whole-file reads and writes, and the file paths the standard library's file calls get.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace brenvik {

// A whole file read; failures carry the OS's error text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Writes a file whole through OutputFile (output_file.hpp): the file at `path` is either the old
// one or all of `bytes`, whatever happens meanwhile; a file that holds exactly `bytes` already is
// left as it is. The new file keeps the old one's mode, and a link at `path` stays a link to the
// file written. The error names the file: not_written_text.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// "Không ghi được {}: {}" and "Không đọc được {}: {}": the texts of a file that could not be
// written or read, with the path as displayed and the cause.
std::string not_written_text(const std::filesystem::path& path, std::string_view cause);
std::string not_read_text(const std::filesystem::path& path, std::string_view cause);

// Moves `from` to `to`, replacing a file there (a link there is replaced, not followed). On
// Windows the move is written through to disk; a file marked read-only is replaced with the mark
// cleared, never removed first; and while another program holds the file open (a scanner, the
// window) the move is tried again for a few seconds. Failures carry the OS's error text.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The longest name a file in `folder` may have (the file system's limit, else 255), and the length
// of a name in that measure: bytes, or UTF-16 units on Windows.
std::size_t name_limit(const std::filesystem::path& folder);
std::size_t name_length(const std::filesystem::path& name);

// Removes a file (nothing there is no failure), also one marked read-only on Windows, where the
// mark is shared by every hard link of the file. Failures carry the OS's error text.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

// The path to hand to a standard-library file call (folders made, sizes, times, links, copies):
// on Windows made full and, when long, in the extended form the file calls here use, so that it
// works past 260 characters without the system's long-path setting; elsewhere unchanged.
std::filesystem::path os_file_path(const std::filesystem::path& path);

// A file read as text: bytes that are not UTF-8 fail like a read error, with the standard
// library's wording for it.
inline std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (bytes && !is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return bytes;
}

// The one value of a small text file (a ".sha256" sidecar, seed.txt, version.txt): its text with
// white space trimmed at both ends, or nothing when the bytes are not UTF-8.
inline std::optional<std::string_view> file_value(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return trim(bytes);
}

}  // namespace brenvik
