// SPDX-License-Identifier: MIT
#include "PatchHome.h"

#include "KeptRun.h"
#include "PatchNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PatchFiles {

std::filesystem::path toPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool isFileOrFolder(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

bool isRegularFile(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<QByteArray> readRegularFile(const QString &path, std::optional<qint64> sizeLimit)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status = {};
    std::optional<QByteArray> content;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && (!sizeLimit || qint64(status.st_size) <= *sizeLimit)) {
        QByteArray bytes;
        char buffer[1 << 16];
        for (;;) {
            // A file that grows while it is read stops being read one byte past the limit.
            std::size_t wanted = sizeof buffer;
            if (sizeLimit)
                wanted
                    = std::size_t(std::min<qint64>(qint64(wanted), *sizeLimit + 1 - bytes.size()));
            const ssize_t n = ::read(fd, buffer, wanted);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (n == 0) {
                content = std::move(bytes);
                break;
            }
            bytes.append(buffer, n);
            if (sizeLimit && bytes.size() > *sizeLimit)
                break;
        }
    }
    ::close(fd);
    return content;
}

} // namespace PatchFiles

PatchHome::PatchHome(std::shared_ptr<const Platform> platform)
    : m_platform(std::move(platform))
{ }

QString PatchHome::homeDirectory() const
{
    return m_platform->homeDirectory();
}

QString PatchHome::targetDir() const
{
    const QString home = homeDirectory();
    return home.isEmpty() ? QString() : home + PatchNames::patchHomeSuffix;
}

QString PatchHome::plistPath() const
{
    const QString home = homeDirectory();
    return home.isEmpty() ? QString() : home + PatchNames::plistSuffix;
}

QString PatchHome::resourcesDirectory() const
{
    return m_platform->resourcesDirectory();
}

CommandResult PatchHome::runThroughKeeper(const QString &path, const QStringList &args,
    std::optional<std::chrono::milliseconds> deadline, int runLockFd) const
{
    return runKept(m_platform->keeperPath,
        deadline ? RunKeeping::endsWithTheApplication : RunKeeping::toItsEnd, path, args,
        m_platform->logFilePath, deadline, runLockFd);
}
