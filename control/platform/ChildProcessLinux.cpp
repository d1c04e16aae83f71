// SPDX-License-Identifier: MIT
// A child's pipe and exit on Linux: pipe2 and a process descriptor that poll() reports readable
// once the child has exited.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

char **processEnvironment()
{
    return environ;
}

int openChildOutputPipe(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

short prepareChildDescriptors(posix_spawn_file_actions_t *actions, int keptBelow)
{
    // Our own descriptors are close-on-exec from their first moment, but not every library's, nor
    // what whoever started us left open.
    posix_spawn_file_actions_addclosefrom_np(actions, keptBelow);
    return 0;
}

bool processStillRuns(pid_t pid)
{
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    // A zombie has ended; whoever reaps it (init, for an orphan) may take a while.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return true;
    stat[n] = '\0';
    // "pid (name) S ...": the state follows the last closing parenthesis.
    const char *close = std::strrchr(stat, ')');
    return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

int watchChildExit(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Kernels before 5.3 have no process descriptors: -1, and the caller looks for the exit.
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int waitForOutputOrExit(int watch, int outputFd, int cancelFd, int timeoutMs, ChildEvents &events)
{
    pollfd watched[3];
    nfds_t count = 0;
    if (outputFd >= 0)
        watched[count++] = { outputFd, POLLIN, 0 };
    const nfds_t exitIndex = count;
    watched[count++] = { watch, POLLIN, 0 };
    const nfds_t cancelIndex = count;
    if (cancelFd >= 0)
        watched[count++] = { cancelFd, POLLIN, 0 };
    if (::poll(watched, count, timeoutMs) < 0)
        return -1;
    events.output = outputFd >= 0 && watched[0].revents != 0;
    events.exited = watched[exitIndex].revents != 0;
    events.cancelled = cancelFd >= 0 && watched[cancelIndex].revents != 0;
    return 0;
}

void endChildExitWatch(int watch)
{
    ::close(watch);
}
