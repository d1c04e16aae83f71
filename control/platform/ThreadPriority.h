// SPDX-License-Identifier: MIT
#pragma once

#include <spawn.h>

// How urgent the work on a background thread is.
enum class WorkClass {
    userInitiated, // enable and disable runs
    utility, // live checks: lower priority than the runs above
};

// Gives the calling thread the scheduling priority of its class of work.
void setThisThreadsWorkClass(WorkClass workClass);

// Gives a child about to be spawned from the calling thread that thread's class of work, where
// a child does not take it over by itself (on Linux it inherits the thread's nice value; on
// macOS the quality-of-service class is set on the spawn). Returns the spawn flags to add.
[[nodiscard]] short inheritThisThreadsWorkClass(posix_spawnattr_t *attributes);
