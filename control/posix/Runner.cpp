// SPDX-License-Identifier: MIT
// The one way Corvella runs an external program: in the application, and in the keeper.
#include "Runner.h"
#include "Descriptors.h"
#include "platform/ChildProcess.h"
#include "platform/FilePlacement.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Runner {

namespace {

// The folder a path lies in: "." for a bare name.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
        : slash == 0                  ? std::string("/")
                                      : path.substr(0, slash);
}

// Where a record cannot be written unnamed, it is written under "<log>.partial-XXXXXX" first: a
// name no user gives a file, and the only one the clean-up below removes.
constexpr std::string_view temporaryLogInfix = ".partial-";
constexpr std::size_t temporaryLogRandomLength = 6;

bool isTemporaryLogName(std::string_view entry, std::string_view logName)
{
    const std::size_t prefixLength = logName.size() + temporaryLogInfix.size();
    if (entry.size() != prefixLength + temporaryLogRandomLength || !entry.starts_with(logName)
        || entry.substr(logName.size(), temporaryLogInfix.size()) != temporaryLogInfix)
        return false;
    return std::all_of(entry.begin() + std::ptrdiff_t(prefixLength), entry.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A write killed half-way, where the record could not be written unnamed, left its temporary
// copy behind: this user's own leftovers are removed at the next write. A copy younger than a
// minute may still be being written by another instance and is left alone.
void removeLeftoverTemporaries(const std::string &log)
{
    const std::string logName = log.substr(log.rfind('/') + 1);
    const time_t oldEnough = ::time(nullptr) - 60;
    Posix::forEachEntry(folderOf(log).c_str(), [&](int folderFd, const dirent &entry) {
        if (!isTemporaryLogName(entry.d_name, logName))
            return true;
        struct stat status = {};
        if (::fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && status.st_uid == ::getuid()
            && status.st_mtime < oldEnough)
            ::unlinkat(folderFd, entry.d_name, 0);
        return true;
    });
}

// Puts the record in place as a file that has no name until it is whole: killed at any moment,
// the write leaves nothing behind. The old log (or a link planted in its place) goes first and
// the new file takes its name exclusively, so a planted link is removed, never followed. Returns
// false when the platform has no such files, and the caller writes the portable way.
bool placeLogUnnamed(const std::string &log, std::string_view record)
{
    const Posix::Descriptor file(openUnnamedFile(folderOf(log).c_str(), S_IRUSR | S_IWUSR));
    if (!file.valid())
        return false;
    if (Posix::writeAll(file.get(), record) != 0)
        return false;
    // Another writer may put its record in place in between: the newest record wins.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::unlink(log.c_str()) != 0 && errno != ENOENT)
            return false;
        const int error = linkUnnamedFile(file.get(), log.c_str());
        if (error == 0)
            return true;
        if (error != EEXIST)
            return false;
    }
    return false;
}

// The log lives in a directory every user can write to. The record goes into a new file of its
// own, created exclusively (never through a planted link) and readable by us alone, which then
// takes the log's place: a link planted at the log's path is replaced, not followed.
void replaceLogFile(const std::string &log, std::string_view record)
{
    removeLeftoverTemporaries(log);
    if (placeLogUnnamed(log, record))
        return;
    std::string temporary = log;
    temporary.append(temporaryLogInfix).append("XXXXXX");
    Posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid())
        return;
    const bool written = Posix::writeAll(file.get(), record) == 0;
    const bool closed = file.reset() == 0;
    if (!written || !closed || ::rename(temporary.c_str(), log.c_str()) != 0)
        ::unlink(temporary.c_str());
}

// The child's environment: ours, byte for byte, with the fixed search path.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> environment;
    for (char **entry = processEnvironment(); entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.substr(0, variable.find('=')) != "PATH")
            environment.emplace_back(variable);
    }
    environment.push_back(std::string("PATH=") + childSearchPath);
    return environment;
}

// The code point of a UTF-8 sequence at the front of bytes, and its length; 0 for none.
struct Decoded
{
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decodeOne(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return { lead, 1 };
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return {};
    return { codePoint, length };
}

bool isBlank(char32_t c)
{
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// What a child printed, up to the cap, and whether there was more.
struct Collected
{
    std::string bytes;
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
            const std::size_t room = outputCap - output.bytes.size();
            if (std::size_t(n) > room)
                output.cut = true;
            output.bytes.append(buffer, std::min(std::size_t(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n != 0 && errno == EAGAIN;
    }
}

// A cut can fall inside a character: its first bytes are dropped too, so that the part kept
// still decodes.
void dropIncompleteLastCharacter(std::string &bytes)
{
    std::size_t start = bytes.size();
    int continuations = 0;
    while (start > 0 && continuations < 4
        && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuations;
    }
    if (start == 0)
        return;
    const unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length > 1 && continuations + 1 < length)
        bytes.resize(start - 1);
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
        const pid_t reaped
            = Posix::retryOnInterrupt([&] { return ::waitpid(pid, &ending.status, 0); });
        ending.collected = reaped == pid;
    }
    return ending;
}

// A file of our own for a child's output, read and written, with no name left once it is open.
// It lies beside the log, in a folder every user can write to: created exclusively, never
// through a planted link, readable by us alone. Returns the descriptor or -1 with errno set.
int openOutputFile(const std::string &logFile)
{
    std::string name = folderOf(logFile) + "/.corvella-output-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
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
        if (::fstat(fd, &status) == 0 && status.st_size > off_t(outputCap)) {
            output.cut = true;
            (void)::ftruncate(fd, off_t(outputCap));
        }
        if (exited)
            break;
    }
    if (exitWatch >= 0)
        endChildExitWatch(exitWatch);
    if (!ending.collected) {
        const pid_t reaped
            = Posix::retryOnInterrupt([&] { return ::waitpid(pid, &ending.status, 0); });
        ending.collected = reaped == pid;
    }
    char buffer[1 << 16];
    for (off_t offset = 0; offset < off_t(outputCap);) {
        const ssize_t n = ::pread(fd, buffer,
            size_t(std::min<off_t>(off_t(sizeof buffer), off_t(outputCap) - offset)), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.bytes.append(buffer, n);
        offset += n;
    }
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && status.st_size > off_t(outputCap))
        output.cut = true;
    ::close(fd);
    return ending;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const Decoded decoded = decodeOne(bytes);
        if (decoded.length == 0)
            return false;
        bytes.remove_prefix(decoded.length);
    }
    return true;
}

std::string_view decodedOutput(std::string_view bytes)
{
    if (!isValidUtf8(bytes))
        return {};
    while (!bytes.empty()) {
        const Decoded first = decodeOne(bytes);
        if (!isBlank(first.codePoint))
            break;
        bytes.remove_prefix(first.length);
    }
    while (!bytes.empty()) {
        // The last character starts at the last byte that is not a continuation byte.
        std::size_t start = bytes.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
            --start;
        if (!isBlank(decodeOne(bytes.substr(start)).codePoint))
            break;
        bytes.remove_suffix(bytes.size() - start);
    }
    return bytes;
}

std::vector<char *> nullTerminated(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string &text : texts)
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

std::string failedRecord(std::string_view program, const std::vector<std::string> &args,
    int exitCode, std::string_view output, std::string_view timestamp)
{
    std::string record;
    record.append("[").append(timestamp).append("] ").append(program).append(" ");
    for (std::size_t i = 0; i < args.size(); ++i)
        record.append(i == 0 ? "" : " ").append(args[i]);
    record.append(" -> exit ").append(std::to_string(exitCode)).append("\n");
    record.append(output).append("\n");
    return record;
}

std::string recordTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    char text[64] = {};
    if (!::gmtime_r(&now, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0)
        return "0000-00-00 00:00:00 +0000";
    return std::string(text) + " +0000";
}

Outcome run(const std::string &program, const std::vector<std::string> &args,
    const std::string &logFile, std::optional<std::chrono::milliseconds> deadline,
    const ChildSetup &setup)
{
    const int cancelFd = setup.cancelFd;
    const bool toFile = setup.outputToFile && !deadline && cancelFd < 0;
    const auto deadlineAt
        = deadline ? std::optional(std::chrono::steady_clock::now() + *deadline) : std::nullopt;
    std::vector<std::string> argumentTexts { program };
    argumentTexts.insert(argumentTexts.end(), args.begin(), args.end());
    std::vector<std::string> environmentTexts = childEnvironment();
    const std::vector<char *> argv = nullTerminated(argumentTexts);
    const std::vector<char *> envp = nullTerminated(environmentTexts);
    const auto launchFailure = [&program](int error) {
        Outcome failure;
        failure.output = program + ": " + std::strerror(error);
        return failure;
    };

    // One pipe (or file) for standard output and standard error: the child's two streams arrive
    // merged, in the order it wrote them. Standard input and the working directory are inherited.
    int pipeFds[2] = { -1, -1 };
    if (toFile) {
        pipeFds[1] = openOutputFile(logFile);
        if (pipeFds[1] < 0)
            return launchFailure(errno);
    } else if (const int error = openChildOutputPipe(pipeFds); error != 0) {
        return launchFailure(error);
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
        = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!toFile)
        ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(toFile ? pipeFds[1] : pipeFds[0]);
        return launchFailure(spawnError);
    }
    if (setup.started)
        setup.started(pid);

    Collected collected;
    const Ending ending = toFile
        ? waitWritingToFile(pid, pipeFds[1], collected)
        : collectUntilExit(pid, ownGroup, pipeFds[0], collected, deadlineAt, cancelFd);
    if (collected.cut)
        dropIncompleteLastCharacter(collected.bytes);

    Outcome outcome;
    outcome.output = decodedOutput(collected.bytes);
    // A child ended by a signal reports the signal's number, one we ended the signal we sent, and
    // one whose status could not be collected -1: never success.
    const int status = ending.status;
    outcome.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    if (!ending.collected)
        outcome.exitCode = ending.killed ? SIGKILL : -1;
    outcome.timedOut = ending.killed && !ending.cancelled;
    outcome.outputCut = collected.cut;
    outcome.cancelled = ending.cancelled;
    // A run cancelled because nobody waits for it any more tells nothing about the command: the
    // record of the last real failure stays.
    if (outcome.exitCode != 0 && !ending.cancelled) {
        std::string record
            = failedRecord(program, args, outcome.exitCode, outcome.output, recordTimestamp());
        if (collected.cut)
            record += "[output cut: only its first " + std::to_string(outputCap)
                + " bytes were kept]\n";
        if (ending.killed)
            record += "[ended: still running after its time limit of "
                + std::to_string(deadline ? deadline->count() : 0) + " ms]\n";
        if (!ending.collected)
            record += "[its exit status could not be collected]\n";
        replaceLogFile(logFile, record);
    }
    return outcome;
}

} // namespace Runner
