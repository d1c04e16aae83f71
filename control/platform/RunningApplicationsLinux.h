// SPDX-License-Identifier: MIT
#pragma once

#include "RunningApplications.h"

#include <QByteArray>

// The applications running now, as /proc lists them, over a process table laid out like /proc
// at procRoot: only processes of the given real user that have not ended count. A process's
// identifier is its executable's own name.
bool findRunningApplicationUnder(
    const QByteArray &procRoot, unsigned int userId, const RunningApplicationMatcher &matches);
