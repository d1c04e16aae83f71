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

// Runs the command through the keeper at keeperPath (the path's bytes, as the system names it),
// waits for the keeper's report and returns it; the result means what runInThisProcess's does. A
// run kept to its end with runLockFd (RunLock.h) has it handed to the keeper and on to the command,
// so that the exclusion stays held for as long as either lives. Should the keeper die first, a
// run kept to its end is waited for until its command has ended too, and one that ends with the
// application is ended at once; with a deadline, a keeper that has not reported a few seconds
// past it (stopped, say) is ended with its command. Safe to call from any thread; blocks the
// calling one. commandStarted, when given, is told the command's process id as soon as the keeper
// has said it, on the calling thread.
[[nodiscard]] CommandResult runKept(const QByteArray &keeperPath, RunKeeping keeping,
    const QString &path, const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline = std::nullopt, int runLockFd = -1,
    const std::function<void(pid_t)> &commandStarted = {});

// How long past a live check's deadline a keeper that has not reported is given before it is
// ended: the keeper ends the command at the deadline itself, and reports at once.
inline constexpr std::chrono::milliseconds keeperReportGrace { 5000 };
