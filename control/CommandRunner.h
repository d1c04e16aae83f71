// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <spawn.h>
#include <vector>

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
    // The run was cancelled (see runCommand) and the child ended.
    bool cancelled = false;
};

// The most output of one command the runner keeps, in bytes. The rest is still read, so the
// child never blocks on a full pipe, and dropped. Room for a doctor report of 10 MB.
inline constexpr qsizetype commandOutputCap = 16 * 1024 * 1024;

// The search path every child gets, whatever the application's own.
inline const QString childSearchPath
    = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

// Runs the executable with the arguments (no shell), in this process, waits for it and returns
// its status and output. Without a deadline it waits as long as the child runs. With one, or with
// a cancel descriptor, the child starts in a process group of its own, and once the deadline has
// passed, or cancelFd has become readable (its writing end closed, say), the child and its whole
// group are killed (SIGKILL also ends a stopped child): the status is then that of the kill. A
// run that ends non-zero replaces the log at logFilePath with its record. Safe to call from any
// thread; blocks the calling one.
[[nodiscard]] CommandResult runCommand(const QString &path, const QStringList &args,
    const QString &logFilePath, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
    int cancelFd = -1);

// The null-terminated pointer table that exec and spawn take, over texts that outlive it.
[[nodiscard]] std::vector<char *> nullTerminated(std::vector<QByteArray> &texts);

// Has a spawned child start with default signal handling and nothing blocked, whatever ours is
// (SIGPIPE and SIGCHLD above all, which a launcher may have left ignored). Returns the spawn
// flags to add.
[[nodiscard]] short startWithDefaultSignals(posix_spawnattr_t *attributes);

// A child's output as the runner returns it: UTF-8 trimmed at both ends, empty when the bytes
// are not valid UTF-8.
[[nodiscard]] QString decodeCommandOutput(const QByteArray &bytes);

// The log record of a failed run, as written to the log file.
[[nodiscard]] QString failedCommandRecord(const QString &path, const QStringList &args,
    int exitCode, const QString &output, const QString &timestamp);
