// SPDX-License-Identifier: MIT
// The one way the controller runs an external program.
#include "CommandRunner.h"
#include "platform/ChildProcess.h"
#include "platform/FilePlacement.h"
#include "platform/ThreadPriority.h"

#include <QDateTime>
#include <QFile>
#include <QUtf8StringView>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

// Where a record cannot be written unnamed, it is written under "<log>.partial-XXXXXX" first: a
// name no user gives a file, and the only one the clean-up below removes.
const QByteArray temporaryLogInfix = QByteArrayLiteral(".partial-");
constexpr qsizetype temporaryLogRandomLength = 6;

bool isTemporaryLogName(QByteArrayView entry, const QByteArray &logName)
{
    const qsizetype prefixLength = logName.size() + temporaryLogInfix.size();
    if (entry.size() != prefixLength + temporaryLogRandomLength || !entry.startsWith(logName)
        || entry.sliced(logName.size(), temporaryLogInfix.size()) != temporaryLogInfix)
        return false;
    for (const char c : entry.sliced(prefixLength)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// A write killed half-way, where the record could not be written unnamed, left its temporary
// copy behind: this user's own leftovers are removed at the next write. A copy younger than a
// minute may still be being written by another instance and is left alone.
void removeLeftoverTemporaries(const QByteArray &log)
{
    const qsizetype slash = log.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : log.first(slash);
    const QByteArray logName = log.sliced(slash + 1);
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const int folderFd = ::dirfd(listing);
    const time_t oldEnough = ::time(nullptr) - 60;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryLogName(QByteArrayView(entry->d_name), logName))
            continue;
        struct stat status = {};
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && status.st_uid == ::getuid()
            && status.st_mtime < oldEnough)
            ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

// Puts the record in place as a file that has no name until it is whole: killed at any moment,
// the write leaves nothing behind. The old log (or a link planted in its place) goes first and
// the new file takes its name exclusively, so a planted link is removed, never followed. Returns
// false when the platform has no such files, and the caller writes the portable way.
bool placeLogUnnamed(const QByteArray &log, const QByteArray &record)
{
    const qsizetype slash = log.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : log.first(slash);
    const int fd = openUnnamedFile(folder.constData(), S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    bool placed = false;
    if (writeAll(fd, record)) {
        // Another writer may put its record in place in between: the newest record wins.
        for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
            if (::unlink(log.constData()) != 0 && errno != ENOENT)
                break;
            const int error = linkUnnamedFile(fd, log.constData());
            placed = error == 0;
            if (error != 0 && error != EEXIST)
                break;
        }
    }
    ::close(fd);
    return placed;
}

// The log lives in a directory every user can write to. The record goes into a new file of its
// own, created exclusively (never through a planted link) and readable by us alone, which then
// takes the log's place: a link planted at the log's path is replaced, not followed.
void replaceLogFile(const QString &logFilePath, const QByteArray &record)
{
    const QByteArray log = QFile::encodeName(logFilePath);
    removeLeftoverTemporaries(log);
    if (placeLogUnnamed(log, record))
        return;
    QByteArray temporary = log + temporaryLogInfix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, record);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), log.constData()) != 0)
        ::unlink(temporary.constData());
}

} // namespace

QString decodeCommandOutput(const QByteArray &bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        return QString();
    return QString::fromUtf8(bytes).trimmed();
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

short startWithDefaultSignals(posix_spawnattr_t *attributes)
{
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(attributes, &signalSet);
    for (const int signal : signalsResetForChildren)
        sigaddset(&signalSet, signal);
    posix_spawnattr_setsigdefault(attributes, &signalSet);
    return short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
    bool collected = false; // waitpid gave the status (not when SIGCHLD is ignored, say)
    bool killed = false; // the child was ended: its deadline passed, or the run was cancelled
    bool cancelled = false; // ended because the cancel descriptor became readable
};

// How long the end of a killed child is waited for. SIGKILL ends any child at once, unless it is
// stuck in the kernel (an unreachable network file system): then it is let go, and reaped by a
// thread of its own whenever it ends.
constexpr std::chrono::milliseconds endAfterKill { 2000 };

// Ends the child, and with it its process group when it has one of its own. The child is
// signalled by itself too: it may have left its group. It is not reaped yet, so neither id can
// have been handed to another process.
void endChild(pid_t pid, bool ownGroup)
{
    if (ownGroup)
        ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

void reapLater(pid_t pid)
{
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error &) {
        // No thread: the child stays a zombie until we exit.
    }
}

int millisecondsUntil(std::chrono::steady_clock::time_point moment)
{
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(moment - std::chrono::steady_clock::now());
    return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60000));
}

// Collects the child's output until the child itself has exited, then takes what is left in the
// pipe and stops: a grandchild that inherited the pipe does not keep us waiting. At the deadline,
// if there is one, or once cancelFd becomes readable, the child is ended and its end collected
// as any other.
Ending collectUntilExit(pid_t pid, bool ownGroup, int outputFd, Collected &output,
    std::optional<std::chrono::steady_clock::time_point> deadline, int cancelFd)
{
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    const int exitWatch = watchChildExit(pid); // word of the child's exit, where there is any
    Ending ending;
    bool pipeOpen = true;
    bool exited = false;
    bool gaveUp = false;
    std::optional<std::chrono::steady_clock::time_point> killedAt;
    const auto end = [&](bool cancelled) {
        endChild(pid, ownGroup);
        ending.killed = true;
        ending.cancelled = cancelled;
        killedAt = std::chrono::steady_clock::now();
        cancelFd = -1;
    };
    while (!exited) {
        // Without word of the exit, the child's end is looked for every 20 ms.
        int timeout = exitWatch >= 0 ? -1 : 20;
        const auto limitTo
            = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (deadline && !ending.killed)
            limitTo(millisecondsUntil(*deadline));
        if (killedAt)
            limitTo(millisecondsUntil(*killedAt + endAfterKill));
        ChildEvents events;
        int waited = 0;
        if (exitWatch >= 0) {
            waited = waitForOutputOrExit(
                exitWatch, pipeOpen ? outputFd : -1, cancelFd, timeout, events);
        } else {
            pollfd watched[2]
                = { { pipeOpen ? outputFd : -1, POLLIN, 0 }, { cancelFd, POLLIN, 0 } };
            waited = ::poll(watched, 2, timeout);
            events.output = waited > 0 && watched[0].revents != 0;
            events.cancelled = waited > 0 && watched[1].revents != 0;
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
        } else {
            const pid_t reaped = ::waitpid(pid, &ending.status, WNOHANG);
            // ECHILD: someone else reaped it (SIGCHLD ignored): it has ended, status unknown.
            exited = reaped == pid || (reaped < 0 && errno == ECHILD);
            ending.collected = reaped == pid;
        }
        if (exited)
            break;
        if (events.cancelled && !ending.killed) {
            end(true);
        } else if (deadline && !ending.killed && std::chrono::steady_clock::now() >= *deadline) {
            end(false);
        } else if (killedAt && std::chrono::steady_clock::now() >= *killedAt + endAfterKill) {
            gaveUp = true;
            break;
        }
    }
    if (pipeOpen && !gaveUp)
        readAvailable(outputFd, output); // what the child left in the pipe
    ::close(outputFd);
    if (exitWatch >= 0)
        endChildExitWatch(exitWatch);
    if (gaveUp) {
        reapLater(pid);
    } else if (!ending.collected) {
        pid_t reaped = -1;
        while ((reaped = ::waitpid(pid, &ending.status, 0)) < 0 && errno == EINTR) { }
        ending.collected = reaped == pid;
    }
    return ending;
}

} // namespace

namespace {

// A file of our own for a child's output, read and written, with no name left once it is open.
// It lies beside the log, in a folder every user can write to: created exclusively, never
// through a planted link, readable by us alone. Returns the descriptor or -1 with errno set.
int openOutputFile(const QString &logFilePath)
{
    const QByteArray log = QFile::encodeName(logFilePath);
    const qsizetype slash = log.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : log.first(slash);
    QByteArray name = folder + "/.corvella-output-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

// Waits for the child to exit while it writes into the file at fd, keeping the file at most a
// little past the cap: what lies beyond is dropped (the child's offset runs on, past a hole).
// Then reads the first part back.
Ending waitWritingToFile(pid_t pid, int fd, Collected &output)
{
    const int exitWatch = watchChildExit(pid);
    Ending ending;
    for (;;) {
        bool exited = false;
        if (exitWatch >= 0) {
            ChildEvents events;
            if (waitForOutputOrExit(exitWatch, -1, -1, 1000, events) < 0 && errno != EINTR)
                break;
            exited = events.exited;
        } else {
            const pid_t reaped = ::waitpid(pid, &ending.status, WNOHANG);
            exited = reaped == pid || (reaped < 0 && errno == ECHILD);
            ending.collected = reaped == pid;
            if (!exited)
                ::poll(nullptr, 0, 20);
        }
        struct stat status = {};
        if (::fstat(fd, &status) == 0 && status.st_size > commandOutputCap) {
            output.cut = true;
            (void)::ftruncate(fd, commandOutputCap);
        }
        if (exited)
            break;
    }
    if (exitWatch >= 0)
        endChildExitWatch(exitWatch);
    if (!ending.collected) {
        pid_t reaped = -1;
        while ((reaped = ::waitpid(pid, &ending.status, 0)) < 0 && errno == EINTR) { }
        ending.collected = reaped == pid;
    }
    char buffer[1 << 16];
    for (off_t offset = 0; offset < commandOutputCap;) {
        const ssize_t n = ::pread(fd, buffer,
            size_t(std::min<off_t>(off_t(sizeof buffer), commandOutputCap - offset)), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.bytes.append(buffer, n);
        offset += n;
    }
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && status.st_size > commandOutputCap)
        output.cut = true;
    ::close(fd);
    return ending;
}

} // namespace

CommandResult runCommand(const QString &path, const QStringList &args, const QString &logFilePath,
    std::optional<std::chrono::milliseconds> deadline, const ChildSetup &setup)
{
    const int cancelFd = setup.cancelFd;
    const bool toFile = setup.outputToFile && !deadline && cancelFd < 0;
    const auto deadlineAt
        = deadline ? std::optional(std::chrono::steady_clock::now() + *deadline) : std::nullopt;
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> argumentTexts { program };
    for (const QString &argument : args)
        argumentTexts.push_back(argument.toUtf8());
    std::vector<QByteArray> environmentTexts = childEnvironment();
    const std::vector<char *> argv = nullTerminated(argumentTexts);
    const std::vector<char *> envp = nullTerminated(environmentTexts);

    // One pipe (or file) for standard output and standard error: the child's two streams arrive
    // merged, in the order it wrote them. Standard input and the working directory are inherited.
    int pipeFds[2] = { -1, -1 };
    if (toFile) {
        pipeFds[1] = openOutputFile(logFilePath);
        if (pipeFds[1] < 0) {
            const int error = errno;
            return { -1,
                path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) };
        }
    } else if (const int error = openChildOutputPipe(pipeFds); error != 0) {
        return { -1, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) };
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    int keptBelow = 3;
    if (setup.handedFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, setup.handedFd, 3);
        keptBelow = 4;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = short(startWithDefaultSignals(&attributes)
        | prepareChildDescriptors(&actions, keptBelow) | inheritThisThreadsWorkClass(&attributes));
    // A child that may be ended gets a process group of its own, so that whatever it starts ends
    // with it.
    const bool ownGroup = deadline || cancelFd >= 0;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int spawnError
        = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!toFile)
        ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(toFile ? pipeFds[1] : pipeFds[0]);
        return { -1,
            path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(spawnError)) };
    }
    if (setup.started)
        setup.started(pid);

    Collected collected;
    const Ending ending = toFile
        ? waitWritingToFile(pid, pipeFds[1], collected)
        : collectUntilExit(pid, ownGroup, pipeFds[0], collected, deadlineAt, cancelFd);
    if (collected.cut)
        dropIncompleteLastCharacter(collected.bytes);
    const QString output = decodeCommandOutput(collected.bytes);

    // A child ended by a signal reports the signal's number, one we ended the signal we sent, and
    // one whose status could not be collected -1: never success.
    const int status = ending.status;
    int exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    if (!ending.collected)
        exitCode = ending.killed ? SIGKILL : -1;
    // A run cancelled because nobody waits for it any more tells nothing about the command: the
    // record of the last real failure stays.
    if (exitCode != 0 && !ending.cancelled) {
        const QString timestamp
            = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000");
        QString record = failedCommandRecord(path, args, exitCode, output, timestamp);
        if (collected.cut)
            record += QStringLiteral("[output cut: only its first %1 bytes were kept]\n")
                          .arg(commandOutputCap);
        if (ending.killed)
            record += QStringLiteral("[ended: still running after its time limit of %1 ms]\n")
                          .arg(deadline ? deadline->count() : 0);
        if (!ending.collected)
            record += QStringLiteral("[its exit status could not be collected]\n");
        replaceLogFile(logFilePath, record.toUtf8());
    }
    return { exitCode, output, ending.killed && !ending.cancelled, collected.cut,
        ending.cancelled };
}
