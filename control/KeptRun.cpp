// SPDX-License-Identifier: MIT
// Runs handed to the keeper, a process of their own that outlives the application when it must.
#include "KeptRun.h"
#include "platform/ChildProcess.h"
#include "platform/ThreadPriority.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char reportMagic[4] = { 'C', 'V', 'K', '1' };

enum ReportFlag : std::uint8_t { timedOutFlag = 1, outputCutFlag = 2, cancelledFlag = 4 };

struct ReportHeader
{
    char magic[4];
    std::int32_t exitCode;
    std::uint8_t flags;
    std::uint8_t reserved[3];
    std::uint64_t outputSize;
};

QString keeperFailure(const QString &keeperPath, int status)
{
    if (WIFSIGNALED(status))
        return keeperPath
            + QStringLiteral(": ended by signal %1 without a result").arg(WTERMSIG(status));
    return keeperPath
        + QStringLiteral(": ended with status %1 without a result").arg(WEXITSTATUS(status));
}

} // namespace

QByteArray keeperReport(const CommandResult &result)
{
    const QByteArray output = result.output.toUtf8();
    ReportHeader header {};
    std::memcpy(header.magic, reportMagic, sizeof reportMagic);
    header.exitCode = result.exitCode;
    header.flags = std::uint8_t((result.timedOut ? timedOutFlag : 0)
        | (result.outputCut ? outputCutFlag : 0) | (result.cancelled ? cancelledFlag : 0));
    header.outputSize = std::uint64_t(output.size());
    return QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + output;
}

std::optional<CommandResult> fromKeeperReport(const QByteArray &bytes)
{
    ReportHeader header {};
    if (bytes.size() < qsizetype(sizeof header))
        return std::nullopt;
    std::memcpy(&header, bytes.constData(), sizeof header);
    if (std::memcmp(header.magic, reportMagic, sizeof reportMagic) != 0
        || header.outputSize != std::uint64_t(bytes.size() - qsizetype(sizeof header)))
        return std::nullopt;
    CommandResult result;
    result.exitCode = header.exitCode;
    result.output = QString::fromUtf8(bytes.sliced(sizeof header));
    result.timedOut = header.flags & timedOutFlag;
    result.outputCut = header.flags & outputCutFlag;
    result.cancelled = header.flags & cancelledFlag;
    return result;
}

CommandResult runKept(const QString &keeperPath, RunKeeping keeping, const QString &path,
    const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline)
{
    const bool endsWithUs = keeping == RunKeeping::endsWithTheApplication;
    const QByteArray keeper = QFile::encodeName(keeperPath);
    std::vector<QByteArray> argumentTexts { keeper,
        endsWithUs ? QByteArray("with-app") : QByteArray("to-end"),
        QByteArray::number(deadline ? qint64(deadline->count()) : 0),
        QFile::encodeName(logFilePath), QFile::encodeName(path) };
    for (const QString &argument : args)
        argumentTexts.push_back(argument.toUtf8());
    const std::vector<char *> argv = nullTerminated(argumentTexts);

    const auto launchFailure = [&keeperPath](int error) {
        return CommandResult { -1,
            keeperPath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) };
    };
    // The report comes back through one pipe; the lifeline is a pipe whose writing end only we
    // hold (close-on-exec), so it reaches its end in the keeper once we are gone.
    int report[2] = { -1, -1 };
    int lifeline[2] = { -1, -1 };
    if (const int error = openChildOutputPipe(report); error != 0)
        return launchFailure(error);
    if (endsWithUs) {
        if (const int error = openChildOutputPipe(lifeline); error != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return launchFailure(error);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
    if (endsWithUs)
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], keeperLifelineFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the terminal's hang-up and interrupt, and signals to our process
    // group, do not reach the keeper or the run it holds. The keeper, and the command it runs,
    // work at the priority of the thread that asked.
    posix_spawnattr_setflags(&attributes,
        short(startWithDefaultSignals(&attributes) | POSIX_SPAWN_SETSID
            | prepareChildDescriptors(&actions) | inheritThisThreadsWorkClass(&attributes)));
    pid_t pid = 0;
    const int spawnError = ::posix_spawn(
        &pid, keeper.constData(), &actions, &attributes, argv.data(), processEnvironment());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(report[1]);
    if (endsWithUs)
        ::close(lifeline[0]);
    if (spawnError != 0) {
        ::close(report[0]);
        if (endsWithUs)
            ::close(lifeline[1]);
        return launchFailure(spawnError);
    }

    QByteArray bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(report[0]);
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
    if (endsWithUs)
        ::close(lifeline[1]);

    if (std::optional<CommandResult> result = fromKeeperReport(bytes))
        return *result;
    return { -1,
        reaped == pid ? keeperFailure(keeperPath, status)
                      : keeperPath + QStringLiteral(": ended without a result") };
}
