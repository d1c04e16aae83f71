// SPDX-License-Identifier: MIT
// A child's pipe and exit on macOS: a kernel event queue reports the child's exit (EVFILT_PROC,
// NOTE_EXIT) and its pipe's data (EVFILT_READ) in one wait. macOS has no pipe2, so the child is
// spawned with every descriptor closed but those it is handed.
#include "ChildProcess.h"

#include <csignal>

#include <crt_externs.h>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

char **processEnvironment()
{
    // A program's environ is not visible to shared libraries on macOS; this is the documented way.
    return *_NSGetEnviron();
}

int openChildOutputPipe(int ends[2])
{
    // Spawns here close every descriptor they are not handed (prepareChildDescriptors).
    return openPipeClosedOnExec(ends);
}

short prepareChildDescriptors(posix_spawn_file_actions_t *actions, int keptBelow)
{
    // Standard output and error, and what the caller hands over on purpose, come through the
    // caller's dup2 actions (which survive POSIX_SPAWN_CLOEXEC_DEFAULT); standard input is
    // inherited as it is, when there is one.
    (void)keptBelow;
    if (::fcntl(STDIN_FILENO, F_GETFD) != -1)
        posix_spawn_file_actions_addinherit_np(actions, STDIN_FILENO);
    return short(POSIX_SPAWN_CLOEXEC_DEFAULT);
}

bool processStillRuns(pid_t pid)
{
    // launchd reaps orphans at once: an existing process is one that runs.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

int watchChildExit(pid_t pid)
{
    // Not inherited by children: no close-on-exec needed.
    const int queue = ::kqueue();
    if (queue < 0)
        return -1;
    struct kevent exitEvent;
    EV_SET(&exitEvent, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
    if (::kevent(queue, &exitEvent, 1, nullptr, 0, nullptr) != 0) {
        // ESRCH: the child has exited already, and the caller's waitpid finds it at once.
        ::close(queue);
        return -1;
    }
    return queue;
}

int waitForOutputOrExit(int watch, int outputFd, int cancelFd, int timeoutMs, ChildEvents &events)
{
    struct kevent changes[2] = {};
    int changeCount = 0;
    // One report per wait: the caller reads the pipe empty before it waits again.
    if (outputFd >= 0) {
        EV_SET(&changes[changeCount++], static_cast<uintptr_t>(outputFd), EVFILT_READ,
            EV_ADD | EV_ONESHOT, 0, 0, nullptr);
    }
    if (cancelFd >= 0) {
        EV_SET(&changes[changeCount++], static_cast<uintptr_t>(cancelFd), EVFILT_READ,
            EV_ADD | EV_ONESHOT, 0, 0, nullptr);
    }
    timespec limit {};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    struct kevent fired[3];
    const int count
        = ::kevent(watch, changes, changeCount, fired, 3, timeoutMs >= 0 ? &limit : nullptr);
    if (count < 0)
        return -1;
    events = {};
    for (int i = 0; i < count; ++i) {
        if (fired[i].flags & EV_ERROR) {
            errno = int(fired[i].data);
            return -1;
        }
        if (fired[i].filter == EVFILT_READ && fired[i].ident == static_cast<uintptr_t>(outputFd))
            events.output = outputFd >= 0;
        else if (fired[i].filter == EVFILT_READ)
            events.cancelled = cancelFd >= 0;
        else if (fired[i].filter == EVFILT_PROC)
            events.exited = true;
    }
    return 0;
}

void endChildExitWatch(int watch)
{
    ::close(watch);
}
