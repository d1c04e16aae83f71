#pragma once

#include <QString>
#include <QStringList>

struct CommandResult
{
    // The child's exit status; the signal number when a signal ended it; -1 when it never started.
    int exitCode = -1;
    // Standard output and standard error merged in the order written, UTF-8, trimmed. Empty when
    // the bytes are not valid UTF-8. For a launch failure: the platform's description, untrimmed.
    QString output;
};

// The search path every child gets, whatever the application's own.
inline const QString childSearchPath
    = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

// Runs the executable with the arguments (no shell), waits for it without a time limit and
// returns its status and output. A run that ends non-zero replaces the log at logFilePath with
// its record. Safe to call from any thread; blocks the calling one.
[[nodiscard]] CommandResult runCommand(
    const QString &path, const QStringList &args, const QString &logFilePath);

// A child's output as the runner returns it: UTF-8 trimmed at both ends, empty when the bytes
// are not valid UTF-8.
[[nodiscard]] QString decodeCommandOutput(const QByteArray &bytes);

// The log record of a failed run, as written to the log file.
[[nodiscard]] QString failedCommandRecord(const QString &path, const QStringList &args,
    int exitCode, const QString &output, const QString &timestamp);
