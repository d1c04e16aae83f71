// SPDX-License-Identifier: MIT
// corvella-keeper: holds one command of Corvella's to its end in a session of its own.
//
//   corvella-keeper to-end|with-app DEADLINE_MS LOG_FILE PROGRAM [ARGUMENT]...
//
// It runs PROGRAM as Corvella's command runner does (its output drained, a failed run's record in
// LOG_FILE), tells its process id as soon as it has started, then writes its report to standard
// output. "to-end" runs reach their end whatever becomes of the application that asked and of
// the keeper itself: the signals that end a session are ignored, the output goes into a file
// rather than a pipe, and the run's exclusion, handed over on descriptor 4 when there is one, is
// handed on to the command on descriptor 3 so that it stays held for as long as the command
// runs. "with-app" runs are ended once the lifeline on descriptor 3 reaches its end, which it
// does when that application is gone, and when the keeper itself is told to end. DEADLINE_MS 0
// means no deadline. Only Corvella starts it.
#include "KeptRun.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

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

void writeAll(const QByteArray &bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n
            = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody is listening any more
        written += n;
    }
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

    const QByteArray mode(argv[1]);
    const bool withApp = mode == "with-app";
    if (!withApp && mode != "to-end")
        return 2;
    bool ok = false;
    const qint64 deadlineMs = QByteArray(argv[2]).toLongLong(&ok);
    if (!ok || deadlineMs < 0)
        return 2;

    ChildSetup setup;
    if (withApp) {
        setup.cancelFd = keeperLifelineFd;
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
        if (::fcntl(keeperRunLockFd, F_GETFD) != -1) {
            ::fcntl(keeperRunLockFd, F_SETFD, FD_CLOEXEC);
            setup.handedFd = keeperRunLockFd;
        }
    }
    setup.started = [withApp](pid_t pid) {
        if (withApp)
            commandPid = pid;
        writeAll(keeperStartedReport(pid));
    };

    QStringList arguments;
    for (int i = 5; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const std::optional<std::chrono::milliseconds> deadline
        = deadlineMs > 0 ? std::optional(std::chrono::milliseconds(deadlineMs)) : std::nullopt;

    const CommandResult result = runCommand(
        QFile::decodeName(argv[4]), arguments, QFile::decodeName(argv[3]), deadline, setup);
    commandPid = 0;
    writeAll(keeperReport(result));
    return 0;
}
