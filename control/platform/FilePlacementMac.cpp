// SPDX-License-Identifier: MIT
// Putting a copy in place on macOS: no unnamed files, so copies are staged under a name; two
// paths trade places with renamex_np and RENAME_SWAP.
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
