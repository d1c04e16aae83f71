// SPDX-License-Identifier: MIT
#pragma once

#include "CommandRunner.h"
#include "posix/KeeperProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// How a run handed to the keeper (corvella-keeper, a small program of ours) relates to the
// application that asked for it. The keeper runs the command in a session of its own, drains its
// output, writes the log record of a failed run and only then reports back, so none of that
// depends on the application still being there.
enum class RunKeeping {
    // The run reaches its end whatever happens to the application and to the keeper: an install
    // or uninstall that is cut off half-way leaves the patch half-installed.
    toItsEnd,
    // The run is ended as soon as the application is gone, however it went, or the keeper: nobody
    // is left to read a live check's verdict.
    endsWithTheApplication,
};

// Runs the command through the keeper at keeperPath and returns its report, as runInThisProcess
// would. runLockFd (RunLock.h) is handed on to the command, held while either lives. A keeper that
// dies first: a run kept to its end is waited for to its end, a check is ended at once; one that
// has not reported a few seconds past its deadline is ended with its command. Blocks the calling
// thread; commandStarted hears the command's process id there as soon as the keeper says it.
[[nodiscard]] CommandResult runKept(const QByteArray &keeperPath, RunKeeping keeping,
    const QString &path, const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline = std::nullopt, int runLockFd = -1,
    const std::function<void(pid_t)> &commandStarted = {});

// How long past a live check's deadline a keeper that has not reported is given before it is
// ended: the keeper ends the command at the deadline itself, and reports at once.
inline constexpr std::chrono::milliseconds keeperReportGrace { 5000 };
