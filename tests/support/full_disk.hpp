#pragma once
// A small file system that fills up, for the tests of a full disk. Run as root (as the tests run
// here and in CI), it is a real tmpfs mounted by the test. Otherwise it is a folder on the usual
// disk, and a seam preloaded into the programs the test starts (full_disk_seam.c) fails their
// writes below it with ENOSPC once the room left is spent (BRENVIK_TEST_NO_MOUNT=1 chooses it
// also for root). kind() says which, for the test's log.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace brenvik::test {

class FullDisk {
public:
    explicit FullDisk(std::size_t size = 8 << 20);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // "tmpfs" or "seam".
    const char* kind() const { return mounted_ ? "tmpfs" : "seam"; }
    // Leaves only `room` bytes free (whole pages on the tmpfs), then every write past them fails.
    void fill(std::size_t room = 0);
    // Frees what fill() took.
    void make_room();
    // What a program started by the test needs in its environment (the seam), else nothing.
    std::map<std::string, std::string> env() const;

private:
    TempDir dir_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::size_t room_ = 0;
    bool full_ = false;
};

}  // namespace brenvik::test
