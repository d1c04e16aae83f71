// SPDX-License-Identifier: MIT
// corvella-keeper: holds one command of Corvella's to its end in a session of its own.
//
//   corvella-keeper to-end|with-app DEADLINE_MS LOG_FILE PROGRAM [ARGUMENT]...
//
// It runs PROGRAM as Corvella's command runner does (its output drained, a failed run's record in
// LOG_FILE), then writes its report to standard output. "to-end" runs reach their end whatever
// becomes of the application that asked; "with-app" runs are ended once the lifeline on
// descriptor 3 reaches its end, which it does when that application is gone. DEADLINE_MS 0 means
// no deadline. Only Corvella starts it.
#include "KeptRun.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

    int lifeline = -1;
    if (withApp) {
        lifeline = keeperLifelineFd;
        // Not handed on to the command.
        if (::fcntl(lifeline, F_SETFD, FD_CLOEXEC) != 0)
            return 2;
    }
    QStringList arguments;
    for (int i = 5; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const std::optional<std::chrono::milliseconds> deadline
        = deadlineMs > 0 ? std::optional(std::chrono::milliseconds(deadlineMs)) : std::nullopt;

    const CommandResult result = runCommand(
        QFile::decodeName(argv[4]), arguments, QFile::decodeName(argv[3]), deadline, lifeline);

    const QByteArray report = keeperReport(result);
    for (qsizetype written = 0; written < report.size();) {
        const ssize_t n
            = ::write(STDOUT_FILENO, report.constData() + written, size_t(report.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nobody is listening any more
        written += n;
    }
    return 0;
}
