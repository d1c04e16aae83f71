#pragma once

// How urgent the work on a background thread is.
enum class WorkClass {
    userInitiated, // enable and disable runs
    utility, // live checks: lower priority than the runs above
};

// Gives the calling thread the scheduling priority of its class of work.
void setThisThreadsWorkClass(WorkClass workClass);
