// The one way the controller runs an external program.
#include "CommandRunner.h"

#include <QDateTime>
#include <QFile>
#include <QProcessEnvironment>
#include <QUtf8StringView>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The log lives in a directory every user can write to. The record goes into a new file of its
// own, created exclusively (never through a planted link) and readable by us alone, which then
// takes the log's place by rename: a link planted at the log's path is replaced, not followed.
void replaceLogFile(const QString &logFilePath, const QByteArray &record)
{
    QByteArray temporary = QFile::encodeName(logFilePath) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, record);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || ::rename(temporary.constData(), QFile::encodeName(logFilePath).constData()) != 0)
        ::unlink(temporary.constData());
}

} // namespace

QString decodeCommandOutput(const QByteArray &bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        return QString();
    return QString::fromUtf8(bytes).trimmed();
}

QString failedCommandRecord(const QString &path, const QStringList &args, int exitCode,
    const QString &output, const QString &timestamp)
{
    return u'[' + timestamp + QStringLiteral("] ") + path + u' ' + args.join(u' ')
        + QStringLiteral(" -> exit ") + QString::number(exitCode) + u'\n' + output + u'\n';
}

namespace {

// The child's environment: ours, with the fixed search path.
std::vector<QByteArray> childEnvironment()
{
    std::vector<QByteArray> environment;
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    for (const QString &name : ours.keys()) {
        if (name != QLatin1String("PATH"))
            environment.push_back(
                QFile::encodeName(name) + '=' + QFile::encodeName(ours.value(name)));
    }
    environment.push_back("PATH=" + childSearchPath.toLatin1());
    return environment;
}

std::vector<char *> nullTerminated(std::vector<QByteArray> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (QByteArray &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool readAvailable(int fd, QByteArray &output)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0 && errno == EAGAIN; // false at end of file or on an error
    }
}

// Collects the child's output until the child itself has exited, then takes what is left in the
// pipe and stops: a grandchild that inherited the pipe does not keep us waiting. Returns the
// wait status.
int collectUntilExit(pid_t pid, int outputFd, QByteArray &output)
{
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    int exitFd = -1;
#ifdef SYS_pidfd_open
    exitFd = int(::syscall(SYS_pidfd_open, pid, 0)); // readable once the child has exited
#endif
    bool pipeOpen = true;
    bool exited = false;
    bool reaped = false;
    int status = 0;
    while (!exited && (pipeOpen || exitFd >= 0)) {
        pollfd watched[2];
        nfds_t count = 0;
        int pipeIndex = -1;
        int exitIndex = -1;
        if (pipeOpen) {
            pipeIndex = int(count);
            watched[count++] = { outputFd, POLLIN, 0 };
        }
        if (exitFd >= 0) {
            exitIndex = int(count);
            watched[count++] = { exitFd, POLLIN, 0 };
        }
        // Without an exit descriptor the child's end is looked for every 20 ms.
        if (::poll(watched, count, exitFd >= 0 ? -1 : 20) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pipeIndex >= 0 && watched[pipeIndex].revents)
            pipeOpen = readAvailable(outputFd, output);
        if (exitIndex >= 0) {
            exited = watched[exitIndex].revents != 0;
        } else if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = reaped = true;
        }
    }
    if (pipeOpen)
        readAvailable(outputFd, output); // what the child left in the pipe
    ::close(outputFd);
    if (exitFd >= 0)
        ::close(exitFd);
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

} // namespace

CommandResult runCommand(const QString &path, const QStringList &args, const QString &logFilePath)
{
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> argumentTexts { program };
    for (const QString &argument : args)
        argumentTexts.push_back(argument.toUtf8());
    std::vector<QByteArray> environmentTexts = childEnvironment();
    const std::vector<char *> argv = nullTerminated(argumentTexts);
    const std::vector<char *> envp = nullTerminated(environmentTexts);

    // One pipe for standard output and standard error: the child's two streams arrive merged,
    // in the order it wrote them. Standard input and the working directory are inherited.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        return { -1, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) };
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked, whatever ours is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigaddset(&signalSet, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawnError
        = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        return { -1,
            path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(spawnError)) };
    }

    // No time limit.
    QByteArray bytes;
    const int status = collectUntilExit(pid, pipeFds[0], bytes);
    const QString output = decodeCommandOutput(bytes);

    // A child ended by a signal reports the signal's number: never success.
    const int exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    if (exitCode != 0) {
        const QString timestamp
            = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000");
        replaceLogFile(
            logFilePath, failedCommandRecord(path, args, exitCode, output, timestamp).toUtf8());
    }
    return { exitCode, output };
}
