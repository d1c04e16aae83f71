// SPDX-License-Identifier: MIT
// Putting a copy in place on Linux: O_TMPFILE files linked in through /proc, renameat2 with
// RENAME_EXCHANGE, room claimed with posix_fallocate.
#include "FilePlacement.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int openUnnamedFile(const char *folder, mode_t mode)
{
#ifdef O_TMPFILE
    return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int linkUnnamedFile(int fd, const char *destination)
{
    // Without /proc (a sandbox, say) this fails with ENOENT.
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, AT_FDCWD, destination, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int exchangePaths(const char *first, const char *second)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
    (void)first;
    (void)second;
    return ENOSYS;
#endif
}
