/* The seam of a file system without locks (NFS without its lock service, some FUSE and SMB
 * mounts), preloaded into the program under test: every flock fails with ENOLCK, as it does
 * there. */
#include <errno.h>
#include <sys/file.h>

int flock(int fd, int operation) {
    (void)fd;
    (void)operation;
    errno = ENOLCK;
    return -1;
}
