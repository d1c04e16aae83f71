// SPDX-License-Identifier: MIT
// The program around the commands: its application, its signals and its standard streams.
#include "Background.h"
#include "Companion.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace Companion {

int programMain(
    int argc, char *argv[], const std::function<std::shared_ptr<const Platform>()> &makePlatform)
{
    // A launcher may have left SIGCHLD ignored: the exit status of every command would then be
    // lost.
    std::signal(SIGCHLD, SIG_DFL);
    // Standard output on a pipe whose reader has gone is a failed write, reported as any other,
    // rather than an end without a word. Children start with the default again (CommandRunner).
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvellactl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLA_VERSION));

    int status = ExitStatus::failed;
    {
        // Written through the descriptors themselves, so that a write that fails says why.
        QFile standardOutput;
        QFile standardError;
        (void)standardOutput.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
            QFileDevice::DontCloseHandle);
        (void)standardError.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
            QFileDevice::DontCloseHandle);
        QTextStream out(&standardOutput);
        QTextStream err(&standardError);
        status = run(QCoreApplication::arguments(), makePlatform(), out, err);
        err.flush();
    }
    if (backgroundWorkInFlight() > 0) {
        // A run or a live check still out (an interrupted install, the live check the refresh
        // after "on" started) is held by its keeper, which takes it to its end or ends it once we
        // are gone: leave without waiting for it.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

} // namespace Companion
