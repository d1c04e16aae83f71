// SPDX-License-Identifier: MIT
#pragma once

#include "posix/Runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct CommandResult
{
    // The child's exit status; the signal number when a signal ended it; -1 when it never started
    // or its end could not be collected.
    int exitCode = -1;
    // Standard output and standard error merged in the order written, UTF-8, trimmed. Empty when
    // the bytes are not valid UTF-8. For a launch failure: the platform's description, untrimmed.
    QString output;
    // The child outlived its deadline and was ended, with everything in its process group.
    bool timedOut = false;
    // The child printed more than the runner keeps: output holds only the first part.
    bool outputCut = false;
    // The run was cancelled (see runInThisProcess) and the child ended.
    bool cancelled = false;
};

// The most output of one command the runner keeps, in bytes (Runner.h).
inline constexpr qsizetype commandOutputCap = qsizetype(Runner::outputCap);

using ChildSetup = Runner::ChildSetup;

// Runs the executable with the arguments (no shell) in this process, as Runner::run does, and
// returns its status and output as text. Safe to call from any thread; blocks the calling one.
[[nodiscard]] CommandResult runInThisProcess(const QString &path, const QStringList &args,
    const QString &logFilePath, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
    const ChildSetup &setup = {});

// A child's output as the runner returns it: UTF-8 trimmed at both ends, empty when the bytes
// are not valid UTF-8 (Runner::decodedOutput).
[[nodiscard]] QString decodeCommandOutput(const QByteArray &bytes);
