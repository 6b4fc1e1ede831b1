/*
 * Writes a file on Unix through a temporary beside its final path, so the final name is never
 * half-written. open discards any earlier state, creates the temporary under a fresh name and, in
 * keep mode, copies the final file's mode and owner onto it. write loops over short writes and
 * starts write-back as the file grows. close syncs and then closes. discard closes and unlinks
 * whatever temporary is left. flush_together syncs each file system once for a batch.
 * link_into_place and copy_into place or fill files through the same create_beside naming.
 */
#include "platform/output_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace brenvik {
namespace {

std::string os_error(int e) { return std::string(std::strerror(e)); }

// The outcome of a create call that set errno on failure.
TemporaryAttempt attempt(bool made) {
    if (made) return {.made = true};
    // taken marks a name already in use (EEXIST), which tells a clash of names apart from any
    // other failure.
    return {.taken = errno == EEXIST, .error = os_error(errno)};
}

}  // namespace

// Destruction discards: an open descriptor is closed and any temporary still named is unlinked.
OutputFile::~OutputFile() { discard(); }

std::optional<FileMode> mode_of(const std::filesystem::path& path) {
    struct stat st{};
    // stat follows symlinks, so a link reports its target's mode. A missing path or one that is
    // not a regular file gives nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
    return FileMode{.bits = st.st_mode & 07777u, .owner = st.st_uid, .group = st.st_gid};
}

std::expected<void, std::string> OutputFile::open(const std::filesystem::path& path, std::string_view suffix,
                                                  Existing existing) {
    // Discarding first means reopening an OutputFile leaves no earlier temporary behind.
    discard();
    auto final = existing == Existing::keep ? link_target(path) : path;
    int fd = -1;
    auto temporary = create_beside(final, suffix, [&](const std::filesystem::path& name) {
        // O_CREAT with O_EXCL fails on any existing name, and O_NOFOLLOW refuses a symlink at that
        // name. 0666 is then narrowed by the umask.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return attempt(fd >= 0);
    });
    if (!temporary) return std::unexpected(temporary.error());
    // The members change only after creation succeeded; a failed open leaves the object as discard
    // left it.
    fd_ = fd;
    written_ = started_ = 0;
    keep_if_unplaced_ = false;
    final_ = std::move(final);
    temporary_ = std::move(*temporary);
    // The mode is copied only when final_ already exists as a regular file.
    if (existing == Existing::keep)
        if (auto mode = mode_of(final_)) set_mode(*mode, true);
    return {};
}

void OutputFile::set_mode(const FileMode& mode, bool with_owner) {
    if (fd_ < 0) return;
    // Without with_owner, the set-id and sticky bits are always dropped. For example, 04755 gives
    // 0755.
    std::uint32_t bits = mode.bits & 0777u;
    if (with_owner) {
        // The owner first, since a change of owner clears the set-id bits. Where the process may
        // not give the file that owner (not root), the group may still be one of its own.
        if (::fchown(fd_, mode.owner, mode.group) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), mode.group);
        // fstat shows which owner and group actually took. If the owner stayed the process's own,
        // 04755 becomes 0755 rather than granting set-user-id to a different user.
        struct stat st{};
        if (::fstat(fd_, &st) == 0) {
            if (st.st_uid == mode.owner) bits |= mode.bits & S_ISUID;
            if (st.st_gid == mode.group) bits |= mode.bits & S_ISGID;
        }
        // The sticky bit does not depend on who owns the file.
        bits |= mode.bits & S_ISVTX;
    }
    (void)::fchmod(fd_, bits);
}

// Nothing is left to do here, since set_mode already applied the whole mode to the open temporary.
void OutputFile::finish_mode() {}

std::expected<void, std::string> OutputFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            // A write interrupted by a signal before it wrote anything is simply retried.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        // A write that makes no progress would loop forever; it is reported as a full disk.
        if (n == 0) return std::unexpected(os_error(ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    // A large file goes to disk while it is still being written, so that the flush at its end
    // waits for little more than its last piece: the write-back of what is there is started, and
    // not waited for, every few MiB.
    if (written_ - started_ >= kWriteBackStep) {
        (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                SYNC_FILE_RANGE_WRITE);
        // started_ marks where the range not yet handed to write-back begins. The check runs once
        // per call, so one large write can make the range longer than kWriteBackStep.
        started_ = written_;
    }
    return {};
}

std::expected<void, std::string> OutputFile::close() {
    if (fd_ < 0) return {};
    // fd_ is cleared before syncing, so a failed close is not retried and discard will not close
    // the descriptor twice.
    const int fd = std::exchange(fd_, -1);
    int synced = ::fsync(fd);
    // errno is saved at once, because close may overwrite it.
    const int sync_error = errno;
    // A close error is reported only when fsync succeeded; otherwise the fsync error wins.
    if (::close(fd) != 0 && synced == 0) return std::unexpected(os_error(errno));
    if (synced != 0) return std::unexpected(os_error(sync_error));
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // The temporary is unlinked whenever it is still named, even after a successful close.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

std::expected<void, OutputFile::FlushFailure> OutputFile::flush_together(std::span<OutputFile* const> files) {
    // A single file gets its own fsync, which is cheaper than syncing its whole file system.
    if (files.size() == 1) {
        if (auto closed = files[0]->close(); !closed) return std::unexpected(FlushFailure{0, closed.error()});
        return {};
    }
    // One syncfs for each file system the files lie on.
    std::vector<dev_t> synced;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = files[i]->fd_;
        // Files already closed are skipped here and in the closing loop.
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) != 0) return std::unexpected(FlushFailure{i, os_error(errno)});
        // For three files, two on one device and one on another, this makes two syncfs calls. On
        // failure, FlushFailure carries the index of the file at fault, and the remaining files
        // stay open.
        if (std::ranges::find(synced, st.st_dev) != synced.end()) continue;
        if (::syncfs(fd) != 0) return std::unexpected(FlushFailure{i, os_error(errno)});
        synced.push_back(st.st_dev);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->fd_ < 0) continue;
        // The descriptors are closed only after every file system is synced; a close error still
        // reports its file's index.
        if (::close(std::exchange(files[i]->fd_, -1)) != 0) return std::unexpected(FlushFailure{i, os_error(errno)});
    }
    return {};
}

std::expected<void, std::string> link_into_place(const std::filesystem::path& source,
                                                 const std::filesystem::path& dest) {
    // link() fails on an existing name, so the hard link goes to a fresh name beside the target
    // first, and replace_file then moves it over the target.
    const auto target = link_target(dest);
    auto temporary = create_beside(target, ".tmp", [&](const std::filesystem::path& name) {
        return attempt(::link(source.c_str(), name.c_str()) == 0);
    });
    if (!temporary) return std::unexpected(temporary.error());
    // If the replace fails, the extra link is removed, and the source and the target are left as
    // they were.
    if (auto moved = replace_file(*temporary, target); !moved) {
        ::unlink(temporary->c_str());
        return moved;
    }
    return {};
}

std::expected<void, std::string> copy_into(const std::filesystem::path& source, const std::filesystem::path& dest,
                                           OutputFile& out, const SeePiece& seen) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(not_read_text(source, os_error(errno)));
    auto copied = copy_pieces(
        source, dest,
        [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return std::unexpected(os_error(errno));
            }
        },
        out, seen);
    ::close(in);
    // The input descriptor is closed before returning, whether copy_pieces succeeded or not.
    return copied;
}

}  // namespace brenvik
