// SPDX-License-Identifier: MIT
// Putting a copy in place with POSIX alone: no unnamed files, no exchange of two paths, and room
// "claimed" by extending the file, as a file system that cannot allocate ahead leaves it. Built
// instead of the platform's file by CORVELLA_PORTABLE_PLATFORM, so that the paths the other
// systems take run in the Linux test suite too.
#include "FilePlacement.h"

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

int exchangePaths(const char *, const char *)
{
    return ENOSYS;
}
