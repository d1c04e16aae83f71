// SPDX-License-Identifier: MIT
// The program around the commands: its application, its signals and its standard streams.
#include "Companion.h"
#include "QuitWithWorkInFlight.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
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
#ifdef Q_OS_MACOS
    // NSWorkspace's list of running applications changes only as the main thread's Core
    // Foundation run loop turns, which QCoreApplication's default loop on macOS never does: "wait"
    // would see a frozen list. This variable has Qt 6 make a QEventDispatcherCoreFoundation
    // instead; it is read once, as the application is made, and not handed to our children.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_EVENT_DISPATCHER_CORE_FOUNDATION");
    if (!dispatcherChosen)
        qputenv("QT_EVENT_DISPATCHER_CORE_FOUNDATION", "1");
    QCoreApplication app(argc, argv);
    if (!dispatcherChosen)
        qunsetenv("QT_EVENT_DISPATCHER_CORE_FOUNDATION");
#else
    QCoreApplication app(argc, argv);
#endif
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
    // A run or a live check still out (an interrupted install, the live check the refresh after
    // "on" started) is left to its keeper.
    return statusToLeaveWith(status);
}

} // namespace Companion
