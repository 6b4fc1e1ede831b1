#pragma once
// A file written piece by piece (downloads). Unbuffered: each write goes straight to the OS, so a
// failure is reported at the piece that caused it, with the OS's error text.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brenvik {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the file anew, replacing what stands at the path; a link there is replaced, not
    // followed.
    std::expected<void, std::string> open(const std::filesystem::path& path);
    std::expected<void, std::string> write(const char* data, std::size_t size);
    // Closing reports what the OS held back until then (a full disk on some file systems).
    std::expected<void, std::string> close();

private:
    int fd_ = -1;
};

// A whole file written through OutputFile: for files at places someone else could have prepared.
inline std::expected<void, std::string> write_output_file(const std::filesystem::path& path, std::string_view bytes) {
    OutputFile out;
    if (auto r = out.open(path); !r) return r;
    if (auto r = out.write(bytes.data(), bytes.size()); !r) return r;
    return out.close();
}

}  // namespace brenvik
