#include "platform/folder_listing.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace brenvik {
namespace {

DIR* as_dir(void* p) { return static_cast<DIR*>(p); }

}  // namespace

// Takes ownership of an open folder descriptor.
std::optional<FolderListing> FolderListing::adopt(int fd) {
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    FolderListing l;
    l.dir_ = d;
    return l;
}

std::optional<FolderListing> FolderListing::open(const std::filesystem::path& folder) {
    return adopt(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<FolderListing> FolderListing::open_child(std::string_view name) const {
    std::string copy(name);
    return adopt(::openat(::dirfd(as_dir(dir_)), copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
    if (this != &other) {
        if (dir_) ::closedir(as_dir(dir_));
        dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
}

FolderListing::~FolderListing() {
    if (dir_) ::closedir(as_dir(dir_));
}

std::optional<FolderListing::Entry> FolderListing::next() {
    for (;;) {
        dirent* e = ::readdir(as_dir(dir_));
        if (!e) return std::nullopt;
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        EntryKind kind;
        switch (e->d_type) {
            case DT_REG: kind = EntryKind::file; break;
            case DT_DIR: kind = EntryKind::folder; break;
            case DT_LNK: kind = EntryKind::link; break;
            case DT_UNKNOWN: {
                // Some file systems do not fill in the type: ask for it, without following links.
                struct stat st{};
                if (::fstatat(::dirfd(as_dir(dir_)), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    kind = EntryKind::other;
                else if (S_ISREG(st.st_mode)) kind = EntryKind::file;
                else if (S_ISDIR(st.st_mode)) kind = EntryKind::folder;
                else if (S_ISLNK(st.st_mode)) kind = EntryKind::link;
                else kind = EntryKind::other;
                break;
            }
            default: kind = EntryKind::other; break;
        }
        return Entry{name, kind};
    }
}

std::optional<std::chrono::system_clock::time_point> FolderListing::modified(std::string_view name) const {
    std::string copy(name);
    struct stat st{};
    if (::fstatat(::dirfd(as_dir(dir_)), copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // File systems keep dates centuries away from now, beyond what the clock's nanoseconds hold;
    // such a time is held at the clock's edge so that it still sorts where it belongs, and far
    // enough inside it that "now minus this time" cannot overflow either.
    using Clock = std::chrono::system_clock;
    constexpr std::chrono::seconds latest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()) -
                                            std::chrono::seconds(1);
    constexpr std::chrono::seconds earliest = -latest / 2;
    const std::chrono::seconds secs =
        std::clamp(std::chrono::seconds(st.st_mtim.tv_sec), earliest, latest);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(secs) +
                             std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace brenvik
