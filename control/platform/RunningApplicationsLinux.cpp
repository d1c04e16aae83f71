// SPDX-License-Identifier: MIT
// The running applications of a Linux machine: this user's live processes in /proc.
#include "RunningApplicationsLinux.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dirent.h>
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
QString executableName(int procFd, const char *pid)
{
    char link[300];
    std::snprintf(link, sizeof link, "%s/exe", pid);
    char target[4096];
    const ssize_t n = ::readlinkat(procFd, link, target, sizeof target);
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
    return findRunningApplicationUnder("/proc", ::getuid(), matches);
}

bool findRunningApplicationUnder(
    const QByteArray &procRoot, unsigned int userId, const RunningApplicationMatcher &matches)
{
    DIR *proc = ::opendir(procRoot.constData());
    if (!proc)
        return false;
    const int procFd = ::dirfd(proc);
    bool found = false;
    while (!found) {
        const dirent *entry = ::readdir(proc);
        if (!entry)
            break;
        const char *pid = entry->d_name;
        if (*pid < '1' || *pid > '9')
            continue;
        char comm[256];
        const qsizetype length = readProcessName(procFd, pid, comm);
        if (length < 0)
            continue;

        // The identifier is read once, and only when asked for or needed for the name.
        std::optional<QString> identifier;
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
    }
    ::closedir(proc);
    return found;
}
