/*
 * Makes a folder whose free space a test can use up. As root, and without BRENVIK_TEST_NO_MOUNT,
 * it mounts a tmpfs there and fill() writes a filler file until writes fail. Otherwise fill() only
 * records the room, and env() hands the preload seam the folder and that room. make_room() undoes
 * fill() in both cases.
 */
#include "support/full_disk.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brenvik::test {
namespace {

constexpr const char* kFiller = ".filler";

}  // namespace

// dir_ is declared before path_, so the temporary folder exists when path_ is built from it.
FullDisk::FullDisk(std::size_t size) : path_(dir_.path() / "disk") {
    fs::create_directories(path_);
    // The default 8 << 20 gives "size=8388608,mode=0755".
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    // BRENVIK_TEST_NO_MOUNT=1 tries the seam where a mount would work.
    mounted_ = ::geteuid() == 0 && !std::getenv("BRENVIK_TEST_NO_MOUNT") && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

FullDisk::~FullDisk() {
    // A lazy detach, so the unmount goes through even when files there are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void FullDisk::fill(std::size_t room) {
    // Removing an earlier filler first makes each fill start from the same free space.
    make_room();
    full_ = true;
    room_ = room;
    if (!mounted_) return;
    // Written until the disk refuses, then given back down to the room asked for.
    const fs::path filler = path_ / kFiller;
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("full disk: cannot create the filler");
    std::vector<char> block(1 << 16, 'f');
    off_t size = 0;
    // Writes 64 KiB blocks until write returns 0 or fails with anything but EINTR, as ENOSPC on
    // the full tmpfs.
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) {
            size += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    const off_t page = ::sysconf(_SC_PAGESIZE);
    // The room is rounded up to whole pages: room 5000 with 4096-byte pages gives 8192. A filler
    // of 1048576 bytes is then cut to 1040384.
    const off_t give_back = (static_cast<off_t>(room) + page - 1) / page * page;
    if (give_back > size || ::ftruncate(fd, (size - give_back) / page * page) != 0) {
        ::close(fd);
        throw std::runtime_error("full disk: cannot make the room asked for");
    }
    ::close(fd);
}

void FullDisk::make_room() {
    // With full_ false, env() returns nothing.
    full_ = false;
    std::error_code ec;
    fs::remove(path_ / kFiller, ec);
}

std::map<std::string, std::string> FullDisk::env() const {
    // A mounted tmpfs fails writes by itself, so only the seam needs the preload.
    if (mounted_ || !full_) return {};
    return {{"LD_PRELOAD", BRENVIK_FULL_DISK_SEAM},
            {"BRENVIK_FULL_DISK", path_.string()},
            {"BRENVIK_FULL_DISK_ROOM", std::to_string(room_)}};
}

}  // namespace brenvik::test
