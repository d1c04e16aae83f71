// The running applications of a Linux machine: every process in /proc.
#include "RunningApplications.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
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

QString executablePath(int procFd, const char *pid)
{
    char link[300];
    std::snprintf(link, sizeof link, "%s/exe", pid);
    char target[4096];
    const ssize_t n = ::readlinkat(procFd, link, target, sizeof target);
    if (n <= 0 || n == ssize_t(sizeof target))
        return {};
    return QFile::decodeName(QByteArray(target, n));
}

} // namespace

bool findRunningApplication(const RunningApplicationMatcher &matches)
{
    DIR *proc = ::opendir("/proc");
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
                identifier = executablePath(procFd, pid);
            return *identifier;
        };
        // The kernel cuts process names at 15 bytes; the executable's name is the one the user
        // would recognise then. Only kernel threads have longer names, and they have no
        // executable.
        const bool cut = length == 15 && !lookUpIdentifier().isEmpty();
        const QString name = cut ? QFileInfo(*identifier).fileName()
                                 : QFile::decodeName(QByteArray::fromRawData(comm, length));
        found = matches(name, lookUpIdentifier);
    }
    ::closedir(proc);
    return found;
}
