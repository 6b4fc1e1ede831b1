#pragma once
// A file written piece by piece (downloads). Unbuffered: each write goes straight to the OS, so a
// failure is reported at the piece that caused it, with the OS's error text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace brenvik {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the file, or truncates it when it exists.
    std::expected<void, std::string> open(const std::filesystem::path& path);
    std::expected<void, std::string> write(const char* data, std::size_t size);
    // Closing reports what the OS held back until then (a full disk on some file systems).
    std::expected<void, std::string> close();

private:
    int fd_ = -1;
};

}  // namespace brenvik
