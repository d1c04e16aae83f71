// SPDX-License-Identifier: MIT
#pragma once

// What starting a child and waiting for it needs from the operating system beyond POSIX: the
// pipe its output comes through, its environment table, and word of its exit while its output
// is read. The command runner holds the logic; these are the platform's calls.

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

// The process's own environment table, as the C library keeps it.
[[nodiscard]] char **processEnvironment();

// Opens a pipe whose two ends are closed on exec, so that parallel runs never hand one run's
// pipe to another run's child. Returns 0 or the error.
[[nodiscard]] int openChildOutputPipe(int ends[2]);

// The same with POSIX alone, for systems without pipe2: a pipe whose ends are then made
// close-on-exec one by one. A child spawned by another thread in between may inherit them, unless
// spawns close what they are not handed (prepareChildDescriptors).
[[nodiscard]] inline int openPipeClosedOnExec(int ends[2])
{
    if (::pipe(ends) != 0)
        return errno;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            return error;
        }
    }
    return 0;
}

// Adds to a spawn, after the caller's own dup2 actions, what the platform needs so that the
// child gets no descriptor but 0 to keptBelow - 1: its standard input, output and error, and
// those the caller hands it on purpose right above them. Whatever else the process holds (a
// descriptor a library opened without close-on-exec, one inherited from whoever started us) is
// closed in the child. Returns the spawn flags to add.
[[nodiscard]] short prepareChildDescriptors(posix_spawn_file_actions_t *actions, int keptBelow = 3);

// Whether the process still runs: it exists and has not yet ended (a zombie has).
[[nodiscard]] bool processStillRuns(pid_t pid);

// Begins watching pid, a child of ours not yet reaped, for its exit. Returns a handle for
// waitForOutputOrExit(), or -1 when the platform gives no word of the exit: the caller then looks
// for it with waitpid itself.
[[nodiscard]] int watchChildExit(pid_t pid);

// What happened while waitForOutputOrExit() waited.
struct ChildEvents
{
    bool output = false; // the pipe has something to read, or has reached its end
    bool exited = false; // the child has exited (it is not reaped)
    bool cancelled = false; // the cancel descriptor has something to read, or has reached its end
};

// Waits until the pipe outputFd (-1: the pipe is no longer watched) has something to read, the
// watched child has exited, cancelFd (-1: none) has something to read or has reached its end, or
// timeoutMs has passed (-1: no limit). Returns 0, or -1 with errno set (EINTR among others).
[[nodiscard]] int waitForOutputOrExit(
    int watch, int outputFd, int cancelFd, int timeoutMs, ChildEvents &events);

// Ends a watch begun by watchChildExit().
void endChildExitWatch(int watch);
