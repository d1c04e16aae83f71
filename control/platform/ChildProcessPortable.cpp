// SPDX-License-Identifier: MIT
// A child's pipe and exit with POSIX alone: a pipe made close-on-exec by fcntl, and no word of
// the exit, so that the runner looks for it with waitpid every 20 ms. Built instead of the
// platform's file by CORVELLA_PORTABLE_PLATFORM, so that those paths run in the Linux test suite.
#include "ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

char **processEnvironment()
{
    return environ;
}

int openChildOutputPipe(int ends[2])
{
    return openPipeClosedOnExec(ends);
}

short prepareChildDescriptors(posix_spawn_file_actions_t *)
{
    return 0;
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
