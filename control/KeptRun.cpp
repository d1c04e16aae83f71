// SPDX-License-Identifier: MIT
// Runs handed to the keeper, a process of their own that outlives the application when it must.
#include "KeptRun.h"
#include "Texts.h"
#include "platform/ChildProcess.h"
#include "platform/ThreadPriority.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the user reads when the keeper ended before it could report: in the words of the other
// error texts, with the keeper's own end.
QString keeperLost(int status)
{
    return Texts::keeperLost
        + (WIFSIGNALED(status) ? QStringLiteral("(signal %1)").arg(WTERMSIG(status))
                               : QStringLiteral("(exit %1)").arg(WEXITSTATUS(status)));
}

} // namespace

namespace {

// What the keeper has said so far: the command's process id once it has started, then the
// report.
struct KeeperWord
{
    std::string bytes;
    pid_t commandPid = 0;

    void take()
    {
        if (commandPid > 0)
            return;
        if (const std::optional<pid_t> pid = Keeper::takeStartedReport(bytes))
            commandPid = *pid;
    }
};

enum class Heard { everything, keeperGone, timeUp };

// Reads what the keeper says until it closes its end or the time is up (never, at the clock's
// end of time).
Heard listen(int fd, KeeperWord &word, std::chrono::steady_clock::time_point until,
    const std::function<void(pid_t)> &commandStarted)
{
    char buffer[1 << 16];
    for (;;) {
        int timeout = -1;
        if (until != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Heard::timeUp;
            timeout = int(std::min<std::chrono::milliseconds::rep>(left.count(), 60000));
        }
        pollfd watched { fd, POLLIN, 0 };
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0 && errno != EINTR)
            return Heard::keeperGone;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return Heard::everything;
        word.bytes.append(buffer, n);
        const pid_t before = word.commandPid;
        word.take();
        if (word.commandPid != before && commandStarted)
            commandStarted(word.commandPid);
    }
}

// Ends a command whose keeper is gone or given up on, with its process group (a command that may
// be ended has one of its own).
void endCommand(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

} // namespace

CommandResult runKept(const QByteArray &keeper, RunKeeping keeping, const QString &path,
    const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline, int runLockFd,
    const std::function<void(pid_t)> &commandStarted)
{
    const bool endsWithUs = keeping == RunKeeping::endsWithTheApplication;
    const bool handsLock = !endsWithUs && runLockFd >= 0;
    std::vector<std::string> argumentTexts { keeper.toStdString(),
        std::string(endsWithUs ? Keeper::withTheApplicationMode : Keeper::toItsEndMode),
        std::to_string(deadline ? deadline->count() : 0),
        QFile::encodeName(logFilePath).toStdString(), QFile::encodeName(path).toStdString() };
    for (const QString &argument : args)
        argumentTexts.push_back(argument.toStdString());
    const std::vector<char *> argv = Runner::nullTerminated(argumentTexts);

    const auto launchFailure = [](int error) {
        return CommandResult { -1,
            Texts::keeperNotStarted + QString::fromLocal8Bit(std::strerror(error)) };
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

    // The keeper gets its report pipe, and either the lifeline or the run's exclusion, on fixed
    // descriptors; nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
    int keptBelow = 3;
    if (endsWithUs) {
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], Keeper::lifelineFd);
        keptBelow = Keeper::lifelineFd + 1;
    } else if (handsLock) {
        posix_spawn_file_actions_adddup2(&actions, runLockFd, Keeper::runLockFd);
        posix_spawn_file_actions_addclose(&actions, Keeper::lifelineFd);
        keptBelow = Keeper::runLockFd + 1;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the terminal's hang-up and interrupt, and signals to our process
    // group, do not reach the keeper or the run it holds. The keeper, and the command it runs,
    // work at the priority of the thread that asked.
    posix_spawnattr_setflags(&attributes,
        short(Runner::startWithDefaultSignals(&attributes) | POSIX_SPAWN_SETSID
            | prepareChildDescriptors(&actions, keptBelow)
            | inheritThisThreadsWorkClass(&attributes)));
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

    // A check's keeper reports at the deadline at the latest; one that does not (stopped, say)
    // must not hold the checks up for longer than a little past it.
    const auto giveUpAt = endsWithUs && deadline
        ? std::chrono::steady_clock::now() + *deadline + keeperReportGrace
        : std::chrono::steady_clock::time_point::max();
    KeeperWord word;
    const Heard heard = listen(report[0], word, giveUpAt, commandStarted);
    ::close(report[0]);
    const std::optional<Runner::Outcome> outcome = Keeper::fromReport(word.bytes);
    if (heard == Heard::timeUp) {
        ::kill(pid, SIGKILL);
        endCommand(word.commandPid);
    } else if (!outcome && endsWithUs) {
        // The keeper died before the check it held: nothing else ends that check now. The keeper
        // is not reaped yet, so neither process id can have passed to another process.
        endCommand(word.commandPid);
    }
    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
    if (endsWithUs)
        ::close(lifeline[1]);

    if (outcome)
        return { outcome->exitCode,
            QString::fromUtf8(outcome->output.data(), qsizetype(outcome->output.size())),
            outcome->timedOut, outcome->outputCut, outcome->cancelled };
    if (heard == Heard::timeUp) {
        CommandResult timedOut { SIGKILL, QString() };
        timedOut.timedOut = true;
        return timedOut;
    }
    if (!endsWithUs && word.commandPid > 0) {
        // The keeper is gone but the install or uninstall goes on, holding the run's exclusion:
        // the run is over when it is.
        while (processStillRuns(word.commandPid))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return { -1, reaped == pid ? keeperLost(status) : Texts::keeperLost.trimmed() };
}
