// SPDX-License-Identifier: MIT
#pragma once

#include "CommandRunner.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// How a run handed to the keeper (corvella-keeper, a small program of ours) relates to the
// application that asked for it. The keeper runs the command in a session of its own, drains its
// output, writes the log record of a failed run and only then reports back, so none of that
// depends on the application still being there.
enum class RunKeeping {
    // The run reaches its end whatever happens to the application: an install or uninstall that
    // is cut off half-way leaves the patch half-installed.
    toItsEnd,
    // The run is ended as soon as the application is gone, however it went: nobody is left to
    // read a live check's verdict.
    endsWithTheApplication,
};

// Runs the command through the keeper at keeperPath, waits for the keeper's report and returns
// it; the result means what runCommand's does. Safe to call from any thread; blocks the calling
// one.
[[nodiscard]] CommandResult runKept(const QString &keeperPath, RunKeeping keeping,
    const QString &path, const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// The keeper's side: the report of one run, as written to the keeper's standard output, and
// read back. Nothing when the bytes are not one whole report.
[[nodiscard]] QByteArray keeperReport(const CommandResult &result);
[[nodiscard]] std::optional<CommandResult> fromKeeperReport(const QByteArray &bytes);

// The descriptor on which the keeper finds the application's lifeline: it reaches its end when
// the application is gone.
inline constexpr int keeperLifelineFd = 3;
