// SPDX-License-Identifier: MIT
// A thread's priority on Linux: its own nice value.
#include "ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

void setThisThreadsWorkClass(WorkClass workClass)
{
    // A thread's nice value is its own on Linux, and the children it starts inherit it. A mild
    // step down: enough to yield to enable and disable runs, not so much that a busy machine
    // starves the doctor and the verdict comes late.
    if (workClass == WorkClass::utility)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
}

short inheritThisThreadsWorkClass(posix_spawnattr_t *)
{
    // A child takes over the nice value of the thread that spawns it.
    return 0;
}
