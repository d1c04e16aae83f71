// SPDX-License-Identifier: MIT
// Putting a copy in place on macOS: no unnamed files, so copies are staged under a name; two
// paths trade places with renamex_np and RENAME_SWAP; room is claimed with F_PREALLOCATE, as
// there is no posix_fallocate.
#include "FilePlacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int openUnnamedFile(const char *, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

int linkUnnamedFile(int, const char *)
{
    return EOPNOTSUPP;
}

int exchangePaths(const char *first, const char *second)
{
    return ::renamex_np(first, second, RENAME_SWAP) == 0 ? 0 : errno;
}

int reserveFileRoom(int fd, off_t length)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (length <= status.st_size)
        return 0;
    // Allocates the blocks past the file's end; the size is then set over them, which is also
    // where a size limit refuses it.
    fstore_t store = {};
    store.fst_flags = F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_offset = 0;
    store.fst_length = length - status.st_size;
    // Some file systems (network ones, FAT) cannot allocate ahead: ENOTSUP. Then the file is
    // only extended, as posix_fallocate does on Linux where the file system cannot allocate;
    // its size limit is still met here, before any byte of the old content changes.
    if (::fcntl(fd, F_PREALLOCATE, &store) == -1 && errno != ENOTSUP)
        return errno;
    return ::ftruncate(fd, length) == 0 ? 0 : errno;
}
