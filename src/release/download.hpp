#pragma once
// Downloading one published build with length and SHA-256 checks while it streams to disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "release/file_names.hpp"
#include "release/records.hpp"

namespace brenvik {

// Progress of one file's transfer: a line each time the percentage of `size` received (rounded
// down; 0 when `size` is 0) reaches the last printed one plus 2.
class DownloadProgress {
public:
    DownloadProgress(std::string name, std::uint64_t size) : name_(std::move(name)), size_(size) {}
    // Counts a received piece; gives the line to print, if any ("  {name}: {p}% ({got} / {size})\n").
    std::optional<std::string> advance(std::uint64_t piece);
    std::uint64_t received() const { return received_; }

private:
    std::string name_;
    std::uint64_t size_;
    std::uint64_t received_ = 0;
    std::uint64_t last_percent_ = 0;
};

// Fetches every file of `build` into {images}/{profile}, printing progress; files already complete
// (length and ".{name}.sha256" sidecar match) are skipped. Gives the build's folder.
// `before_writing`, when given, runs once the folder is made and before anything is written in it
// (where the caller takes its lock); its error ends the download.
std::expected<std::filesystem::path, std::string> download_build(
    std::string_view setting, std::string_view id, const std::filesystem::path& images, const Build& build,
    const std::function<std::expected<void, std::string>()>& before_writing = {});

}  // namespace brenvik
