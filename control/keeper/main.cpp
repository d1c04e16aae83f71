// SPDX-License-Identifier: MIT
// corvella-keeper: holds one command of Corvella's to its end in a session of its own.
//
//   corvella-keeper to-end|with-app DEADLINE_MS LOG_FILE PROGRAM [ARGUMENT]...
//
// Runs PROGRAM as the application's runner does (Runner.h) and reports on standard output
// (KeeperProtocol.h). "to-end" outlives the application and the keeper's own end; "with-app" ends
// with the application's lifeline. DEADLINE_MS 0: none. Started at every live check, it links
// the C++ and C libraries and nothing else.
#include "posix/Descriptors.h"
#include "posix/KeeperProtocol.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The with-app command's process, once started: a signal that ends the keeper ends it first.
volatile sig_atomic_t commandPid = 0;

extern "C" void endCommandAndLeave(int signal)
{
    const pid_t pid = commandPid;
    if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    ::_exit(128 + signal);
}

// A write that fails means nobody is listening any more: the run goes on regardless.
void tell(const std::string &words)
{
    (void)Posix::writeAll(STDOUT_FILENO, words);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5)
        return 2;
    // A launcher may have left SIGCHLD ignored: the run's status would then be lost.
    std::signal(SIGCHLD, SIG_DFL);
    // With the application gone, its end of the report pipe is closed: writing the report then
    // fails, and must not end the keeper before the run has been waited for.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string_view mode(argv[1]);
    const bool withApp = mode == Keeper::withTheApplicationMode;
    if (!withApp && mode != Keeper::toItsEndMode)
        return 2;
    const std::string_view deadlineText(argv[2]);
    long long deadlineMs = -1;
    const auto [end, parseError] = std::from_chars(
        deadlineText.data(), deadlineText.data() + deadlineText.size(), deadlineMs);
    if (parseError != std::errc() || end != deadlineText.data() + deadlineText.size()
        || deadlineMs < 0)
        return 2;

    Runner::ChildSetup setup;
    if (withApp) {
        setup.cancelFd = Keeper::lifelineFd;
        // Not handed on to the command.
        if (::fcntl(setup.cancelFd, F_SETFD, FD_CLOEXEC) != 0)
            return 2;
        // What ends the keeper (pkill, the end of a session) ends the check it holds: nobody is
        // left to read its verdict.
        struct sigaction ending = {};
        ending.sa_handler = endCommandAndLeave;
        sigemptyset(&ending.sa_mask);
        for (const int signal : { SIGTERM, SIGHUP, SIGINT, SIGQUIT })
            ::sigaction(signal, &ending, nullptr);
    } else {
        // An install cut off half-way leaves the patch half-installed: what ends a session or a
        // group of processes does not end this one. The command gets the default handling back.
        for (const int signal : { SIGTERM, SIGHUP, SIGINT, SIGQUIT })
            std::signal(signal, SIG_IGN);
        setup.outputToFile = true;
        if (::fcntl(Keeper::runLockFd, F_GETFD) != -1) {
            ::fcntl(Keeper::runLockFd, F_SETFD, FD_CLOEXEC);
            setup.handedFd = Keeper::runLockFd;
        }
    }
    setup.started = [withApp](pid_t pid) {
        if (withApp)
            commandPid = pid;
        tell(Keeper::startedReport(pid));
    };

    const std::vector<std::string> arguments(argv + 5, argv + argc);
    const std::optional<std::chrono::milliseconds> deadline
        = deadlineMs > 0 ? std::optional(std::chrono::milliseconds(deadlineMs)) : std::nullopt;
    const Runner::Outcome outcome = Runner::run(argv[4], arguments, argv[3], deadline, setup);
    commandPid = 0;
    tell(Keeper::report(outcome));
    return 0;
}
