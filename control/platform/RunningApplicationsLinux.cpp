// SPDX-License-Identifier: MIT
// The running applications of a Linux machine: this user's live processes in /proc.
#include "RunningApplicationsLinux.h"
#include "posix/Descriptors.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The process's name as the kernel keeps it, without the closing newline. -1 when the process
// has gone in the meantime.
qsizetype readProcessName(int procFd, const char *pid, char (&name)[256])
{
    char path[300];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, name, sizeof name);
    ::close(fd);
    if (n <= 0)
        return -1;
    return name[n - 1] == '\n' ? n - 1 : n;
}

// The executable's own name, without the folders it lies in: what names the application, as a
// bundle identifier does elsewhere. A folder called after Corvella does not make an editor ours.
// Empty when it cannot be read; `missing`, when given, says whether the process has none at all.
QString executableName(int procFd, const char *pid, bool *missing = nullptr)
{
    char link[300];
    std::snprintf(link, sizeof link, "%s/exe", pid);
    char target[4096];
    const ssize_t n = ::readlinkat(procFd, link, target, sizeof target);
    if (missing)
        *missing = n < 0 && errno == ENOENT;
    if (n <= 0 || n == ssize_t(sizeof target))
        return {};
    const QByteArray path(target, n);
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

// Whether the process is one of the user's (by its real user id) and has not ended (a zombie
// waiting for its parent is no application). Read from its status only for a process the matcher
// accepted: the tick does not pay for it process by process.
bool isLiveProcessOf(int procFd, const char *pid, unsigned int userId)
{
    char path[300];
    std::snprintf(path, sizeof path, "%s/status", pid);
    const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char status[4096];
    const ssize_t n = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    status[n] = '\0';
    const char *state = std::strstr(status, "\nState:\t");
    const char *uids = std::strstr(status, "\nUid:\t");
    if (!state || !uids)
        return false;
    const char stateLetter = state[std::strlen("\nState:\t")];
    if (stateLetter == 'Z' || stateLetter == 'X')
        return false;
    char *end = nullptr;
    const unsigned long realUid = std::strtoul(uids + std::strlen("\nUid:\t"), &end, 10);
    return end != uids + std::strlen("\nUid:\t") && realUid == userId;
}

} // namespace

bool findRunningApplication(const RunningApplicationMatcher &matches)
{
    // The machine's process table is one for every window: one memory serves them all.
    static QMutex memoryInUse;
    static ProcessMemory memory;
    const QMutexLocker locked(&memoryInUse);
    return findRunningApplicationUnder("/proc", ::getuid(), matches, &memory);
}

bool findRunningApplicationUnder(const QByteArray &procRoot, unsigned int userId,
    const RunningApplicationMatcher &matches, ProcessMemory *memory)
{
    // Without a memory, each process is looked at as if new.
    ProcessMemory forThisScan;
    if (!memory)
        memory = &forThisScan;
    // What this scan learns, for the processes listed now.
    ProcessMemory learnt;
    bool found = false;
    // Looks at one process of the listing; false once it is the one looked for.
    const auto lookAt = [&](int procFd, const dirent &entry) {
        const char *pid = entry.d_name;
        if (*pid < '1' || *pid > '9')
            return true;
        // The identifier is read once, and only when asked for or needed for the name.
        std::optional<QString> identifier;
        const qint64 id = std::strtoll(pid, nullptr, 10);
        const auto known = memory->entries.constFind(id);
        ProcessMemory::Entry seen { entry.d_ino, true };
        if (known != memory->entries.cend() && known->inode == entry.d_ino) {
            seen = *known;
        } else {
            // A process not seen before: whether it has an executable, once.
            bool missing = false;
            identifier = executableName(procFd, pid, &missing);
            seen.hasExecutable = !missing;
        }
        learnt.entries.insert(id, seen);
        // No executable, no application: a kernel thread, or a process that has ended.
        if (!seen.hasExecutable)
            return true;
        char comm[256];
        const qsizetype length = readProcessName(procFd, pid, comm);
        if (length < 0)
            return true;
        const IdentifierLookup lookUpIdentifier = [&identifier, procFd, pid] {
            if (!identifier)
                identifier = executableName(procFd, pid);
            return *identifier;
        };
        // The kernel cuts process names at 15 bytes; the executable's name is the one the user
        // would recognise then. Only kernel threads have longer names, and they have no
        // executable.
        const bool cut = length == 15 && !lookUpIdentifier().isEmpty();
        const QString name
            = cut ? *identifier : QFile::decodeName(QByteArray::fromRawData(comm, length));
        found = matches(name, lookUpIdentifier) && isLiveProcessOf(procFd, pid, userId);
        return !found;
    };
    if (!Posix::forEachEntry(procRoot.constData(), lookAt))
        return false;
    // A whole scan replaces the memory, forgetting the processes that have gone; one that
    // stopped at a match adds to it.
    if (found)
        memory->entries.insert(learnt.entries);
    else
        memory->entries = std::move(learnt.entries);
    return found;
}
