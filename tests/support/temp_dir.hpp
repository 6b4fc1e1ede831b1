#pragma once
// The tests' one scratch folder: made fresh under the system temporary folder, removed with
// everything in it (even after a test took its permissions away).
#include <filesystem>
#include <string>

namespace brenvik::test {

class TempDir {
public:
    TempDir();
    // Made in `parent` instead (another file system, such as /dev/shm).
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace brenvik::test
