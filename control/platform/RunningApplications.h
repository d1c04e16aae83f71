// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

// Offers the applications running now, as the platform lists them, to the matcher until it
// accepts one. Returns whether it did.
bool findRunningApplication(const RunningApplicationMatcher &matches);

#ifdef __linux__
// The same over a process table laid out like /proc at procRoot: only processes of the given
// real user that have not ended count. A process's identifier is its executable's own name.
bool findRunningApplicationUnder(
    const QByteArray &procRoot, unsigned int userId, const RunningApplicationMatcher &matches);
#endif
