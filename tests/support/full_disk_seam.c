/* The seam of a full disk for tests that cannot mount one (not run as root), preloaded into the
 * program under test: writes to files below $BRENVIK_FULL_DISK fail with ENOSPC once, counted
 * over the whole process, more than $BRENVIK_FULL_DISK_ROOM bytes were written there; a write that
 * crosses the limit is cut short at it, as a full disk cuts it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long long room = -1;

static int below_full_disk(int fd) {
    const char* disk = getenv("BRENVIK_FULL_DISK");
    if (!disk) return 0;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    size_t len = strlen(disk);
    return strncmp(target, disk, len) == 0 && (target[len] == '/' || target[len] == '\0');
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (size > 0 && below_full_disk(fd)) {
        if (room < 0) room = atoll(getenv("BRENVIK_FULL_DISK_ROOM") ? getenv("BRENVIK_FULL_DISK_ROOM") : "0");
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)size > room) size = (size_t)room;
        ssize_t n = real_write(fd, data, size);
        if (n > 0) room -= n;
        return n;
    }
    return real_write(fd, data, size);
}
