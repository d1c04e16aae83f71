// SPDX-License-Identifier: MIT
#pragma once

#include "Background.h"

#include <cstdio>
#include <unistd.h>

// How a program of ours ends once its work is done: main() returns the status when nothing of ours
// still runs on another thread, and otherwise the process ends here at once, with _exit. A run
// still going is held by its keeper, which takes it to its end (an install) or ends it once we are
// gone (a live check); returning would tear down the application object and the globals of Qt and
// the C library under it, or wait for it there. otherWorkStillRuns adds what only the caller knows
// of (the window: a thread still waiting for a session bus that hangs). The standard streams are
// flushed first, which _exit does not do.
[[nodiscard]] inline int statusToLeaveWith(int status, bool otherWorkStillRuns = false)
{
    if (otherWorkStillRuns || backgroundWorkInFlight() > 0) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
