// SPDX-License-Identifier: MIT
#pragma once

// Putting a finished copy in place in one step, as far as the platform and the file system
// allow. Where they do not, each call fails with an error the caller takes as "not here" and
// the caller does it the portable way.

#include <sys/types.h>

// Opens a new file without a name in folder, for writing, closed on exec: an interrupted copy
// into it leaves nothing behind. Returns the descriptor, or -1 with errno set; EOPNOTSUPP,
// EISDIR or EINVAL mean there are no such files here.
[[nodiscard]] int openUnnamedFile(const char *folder, mode_t mode);

// Gives the unnamed file behind fd the name destination. Returns 0 or the error: EEXIST when
// something has that name already.
[[nodiscard]] int linkUnnamedFile(int fd, const char *destination);

// Makes first and second trade places in one step. Returns 0 or the error: EINVAL, ENOSYS,
// EOPNOTSUPP or ENOTSUP when the platform or the file system cannot, ENOENT when one of the two
// is missing.
[[nodiscard]] int exchangePaths(const char *first, const char *second);
