// The running applications of a Linux machine: every process in /proc.
#include "RunningApplications.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray readSmallFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

QString executablePath(const char *pid)
{
    char link[300];
    std::snprintf(link, sizeof link, "/proc/%s/exe", pid);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || n == ssize_t(sizeof target))
        return {};
    return QFile::decodeName(QByteArray(target, n));
}

} // namespace

QList<RunningApplication> listRunningApplications()
{
    QList<RunningApplication> applications;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return applications;
    while (const dirent *entry = ::readdir(proc)) {
        const char *pid = entry->d_name;
        if (*pid < '1' || *pid > '9')
            continue;
        char commPath[300];
        std::snprintf(commPath, sizeof commPath, "/proc/%s/comm", pid);
        QByteArray comm = readSmallFile(commPath);
        if (comm.isEmpty())
            continue; // gone in the meantime
        if (comm.endsWith('\n'))
            comm.chop(1);

        RunningApplication application;
        application.identifier = executablePath(pid);
        application.name = QFile::decodeName(comm);
        // The kernel cuts process names at 15 bytes; the executable's name is the one the user
        // would recognise then.
        if (comm.size() >= 15 && !application.identifier.isEmpty())
            application.name = QFileInfo(application.identifier).fileName();
        applications.append(std::move(application));
    }
    ::closedir(proc);
    return applications;
}
