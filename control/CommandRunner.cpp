// SPDX-License-Identifier: MIT
// The command runner, for the application: Runner's core in Qt's terms.
#include "CommandRunner.h"

#include <QFile>

#include <string>
#include <vector>

QString decodeCommandOutput(const QByteArray &bytes)
{
    // The byte array is wrapped as a std::string_view over its own data, so Runner's decoding
    // reads it without a copy.
    const std::string_view decoded
        = Runner::decodedOutput(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
}

CommandResult runInThisProcess(const QString &path, const QStringList &args,
    const QString &logFilePath, std::optional<std::chrono::milliseconds> deadline,
    const ChildSetup &setup)
{
    // Arguments become UTF-8 through toStdString, while the path and log file go through
    // QFile::encodeName, the local file-name encoding.
    std::vector<std::string> arguments;
    arguments.reserve(std::size_t(args.size()));
    for (const QString &argument : args)
        arguments.push_back(argument.toStdString());
    const Runner::Outcome outcome = Runner::run(QFile::encodeName(path).toStdString(), arguments,
        QFile::encodeName(logFilePath).toStdString(), deadline, setup);
    // Aggregate initialization follows CommandResult's field order, so reordering its three bool
    // fields would silently swap timedOut, outputCut and cancelled here.
    return { outcome.exitCode,
        QString::fromUtf8(outcome.output.data(), qsizetype(outcome.output.size())),
        outcome.timedOut, outcome.outputCut, outcome.cancelled };
}
