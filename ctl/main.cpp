// SPDX-License-Identifier: MIT
// corvellactl: Corvella's companion for scripts (Companion.h).
#include "Background.h"
#include "Companion.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // A launcher may have left SIGCHLD ignored: the exit status of every command would then be
    // lost.
    std::signal(SIGCHLD, SIG_DFL);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvellactl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVELLA_VERSION));

    int status = Companion::ExitStatus::failed;
    {
        QTextStream out(stdout);
        QTextStream err(stderr);
        status = Companion::run(QCoreApplication::arguments(), Platform::system(), out, err);
    }
    if (backgroundWorkInFlight() > 0) {
        // A live check still out (one started by the refresh after "on") is held by its keeper,
        // which ends it once we are gone: leave without waiting for it.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
