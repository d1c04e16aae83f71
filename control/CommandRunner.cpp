// The one way the controller runs an external program.
#include "CommandRunner.h"
#include "platform/ChildProcess.h"

#include <QDateTime>
#include <QFile>
#include <QUtf8StringView>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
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

// The child's environment: ours, byte for byte, with the fixed search path. Taken from the
// process's own table, not through text: a value that is not UTF-8 reaches the child unchanged.
std::vector<QByteArray> childEnvironment()
{
    std::vector<QByteArray> environment;
    for (char **entry = processEnvironment(); entry && *entry; ++entry) {
        const QByteArrayView variable(*entry);
        const qsizetype equals = variable.indexOf('=');
        const QByteArrayView name = equals < 0 ? variable : variable.first(equals);
        if (name != "PATH")
            environment.emplace_back(variable.toByteArray());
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

// What a child printed, up to the cap, and whether there was more.
struct Collected
{
    QByteArray bytes;
    bool cut = false;
};

// Reads what the pipe holds now. Bytes beyond the cap are read and dropped: the child must never
// block on a full pipe. Returns false at end of file or on an error.
bool readAvailable(int fd, Collected &output)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const qsizetype room = commandOutputCap - output.bytes.size();
            if (n > room)
                output.cut = true;
            output.bytes.append(buffer, std::min<qsizetype>(n, room));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0 && errno == EAGAIN;
    }
}

// A cut can fall inside a character: its first bytes are dropped too, so that the part kept
// still decodes.
void dropIncompleteLastCharacter(QByteArray &bytes)
{
    qsizetype start = bytes.size();
    int continuations = 0;
    while (start > 0 && continuations < 4 && (uchar(bytes.at(start - 1)) & 0xC0) == 0x80) {
        --start;
        ++continuations;
    }
    if (start == 0)
        return;
    const uchar lead = uchar(bytes.at(start - 1));
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length > 1 && continuations + 1 < length)
        bytes.truncate(start - 1);
}

struct Ending
{
    int status = 0; // as waitpid gives it
    bool killed = false; // the deadline passed and the child's group was killed
};

// Collects the child's output until the child itself has exited, then takes what is left in the
// pipe and stops: a grandchild that inherited the pipe does not keep us waiting. At the deadline,
// if there is one, the child's process group is killed and its end collected as any other.
Ending collectUntilExit(pid_t pid, int outputFd, Collected &output,
    std::optional<std::chrono::steady_clock::time_point> deadline)
{
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    const int exitWatch = watchChildExit(pid); // word of the child's exit, where there is any
    Ending ending;
    bool pipeOpen = true;
    bool exited = false;
    bool reaped = false;
    while (!exited && (pipeOpen || exitWatch >= 0)) {
        // Without word of the exit, the child's end is looked for every 20 ms.
        int timeout = exitWatch >= 0 ? -1 : 20;
        if (deadline && !ending.killed) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            const int leftMs
                = int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60000));
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }
        ChildEvents events;
        int waited = 0;
        if (exitWatch >= 0) {
            waited = waitForOutputOrExit(exitWatch, pipeOpen ? outputFd : -1, timeout, events);
        } else {
            pollfd readable = { outputFd, POLLIN, 0 };
            waited = ::poll(&readable, 1, timeout);
            events.output = waited > 0 && readable.revents != 0;
        }
        if (waited < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pipeOpen && events.output)
            pipeOpen = readAvailable(outputFd, output);
        if (exitWatch >= 0) {
            exited = events.exited;
        } else if (::waitpid(pid, &ending.status, WNOHANG) == pid) {
            exited = reaped = true;
        }
        // The child, even if it has exited, is not reaped yet: its group id cannot have been
        // handed to anyone else.
        if (!exited && deadline && !ending.killed
            && std::chrono::steady_clock::now() >= *deadline) {
            ::kill(-pid, SIGKILL);
            ending.killed = true;
        }
    }
    if (pipeOpen)
        readAvailable(outputFd, output); // what the child left in the pipe
    ::close(outputFd);
    if (exitWatch >= 0)
        endChildExitWatch(exitWatch);
    while (!reaped && ::waitpid(pid, &ending.status, 0) < 0 && errno == EINTR) { }
    return ending;
}

} // namespace

CommandResult runCommand(const QString &path, const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline)
{
    const auto deadlineAt
        = deadline ? std::optional(std::chrono::steady_clock::now() + *deadline) : std::nullopt;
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
    if (const int error = openChildOutputPipe(pipeFds); error != 0)
        return { -1, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) };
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
    short flags
        = short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | prepareChildDescriptors(&actions));
    // A child that may be ended gets a process group of its own, so that whatever it starts ends
    // with it. Should we die first, the group is orphaned and the kernel ends the stopped
    // members (SIGHUP, then SIGCONT): a stopped child does not outlive us.
    if (deadline) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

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

    Collected collected;
    const Ending ending = collectUntilExit(pid, pipeFds[0], collected, deadlineAt);
    if (collected.cut)
        dropIncompleteLastCharacter(collected.bytes);
    const QString output = decodeCommandOutput(collected.bytes);

    // A child ended by a signal reports the signal's number: never success.
    const int status = ending.status;
    const int exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    if (exitCode != 0) {
        const QString timestamp
            = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000");
        QString record = failedCommandRecord(path, args, exitCode, output, timestamp);
        if (collected.cut)
            record += QStringLiteral("[output cut: only its first %1 bytes were kept]\n")
                          .arg(commandOutputCap);
        if (ending.killed)
            record += QStringLiteral("[ended: still running after its time limit of %1 ms]\n")
                          .arg(deadline->count());
        replaceLogFile(logFilePath, record.toUtf8());
    }
    return { exitCode, output, ending.killed, collected.cut };
}
