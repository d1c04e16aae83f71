// SPDX-License-Identifier: MIT
// A child's pipe and exit with POSIX alone: a pipe made close-on-exec by fcntl, and no word of
// the exit, so that the runner looks for it with waitpid every 20 ms. Built instead of the
// platform's file by CORVELLA_PORTABLE_PLATFORM, so that those paths run in the Linux test suite.
#include "ChildProcess.h"
#include "posix/Descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char **environ;

char **processEnvironment()
{
    return environ;
}

int openChildOutputPipe(int ends[2])
{
    return openPipeClosedOnExec(ends);
}

short prepareChildDescriptors(posix_spawn_file_actions_t *actions, int keptBelow)
{
    // POSIX has no "close the rest": every descriptor open now, as /dev/fd lists them, is closed
    // in the child (one opened by another thread in the meantime is not).
    Posix::forEachEntry("/dev/fd", [&](int own, const dirent &entry) {
        char *end = nullptr;
        const long fd = std::strtol(entry.d_name, &end, 10);
        if (end != entry.d_name && *end == '\0' && fd >= keptBelow && fd != own)
            posix_spawn_file_actions_addclose(actions, int(fd));
        return true;
    });
    return 0;
}

bool processStillRuns(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

int watchChildExit(pid_t)
{
    return -1;
}

int waitForOutputOrExit(int, int, int, int, ChildEvents &)
{
    errno = ENOSYS;
    return -1;
}

void endChildExitWatch(int) { }
