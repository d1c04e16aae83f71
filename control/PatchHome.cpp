// SPDX-License-Identifier: MIT
#include "PatchHome.h"

#include "KeptRun.h"
#include "PatchNames.h"
#include "posix/Descriptors.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PatchFiles {

// Converts through QFile::encodeName, the same encoding the POSIX calls below use.
std::filesystem::path toPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Uses stat, which follows links. Any stat failure, such as an absent path, a dangling link or a
// denied lookup, counts as absent.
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

// The type and size checks use fstat on the opened descriptor, so they describe the file that is
// actually read, not whatever the path names by then.
std::optional<QByteArray> readRegularFile(const QString &path, std::optional<qint64> sizeLimit)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const Posix::Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    // With a limit of 1000, a 1001-byte file is refused before any byte is read.
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || (sizeLimit && qint64(status.st_size) > *sizeLimit))
        return std::nullopt;
    // A file that grows while it is read stops being read one byte past the limit.
    QByteArray bytes;
    // Without a limit, size_t(-1) serves as the cap. A nonzero result from readAll is treated as
    // failure, and the partial bytes are dropped.
    if (Posix::readAll(file.get(), bytes, sizeLimit ? std::size_t(*sizeLimit) : std::size_t(-1))
        != 0)
        return std::nullopt;
    return bytes;
}

} // namespace PatchFiles

PatchHome::PatchHome(std::shared_ptr<const Platform> platform)
    : m_platform(std::move(platform))
{ }

QString PatchHome::homeDirectory() const
{
    return m_platform->homeDirectory();
}

// With no home, this gives an empty path rather than the suffix alone, which would be an absolute
// path under the root directory.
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

// The deadline chooses the keeping: with one, the run ends with the application; without one, it
// runs to its end. The keeper path and the log file both come from the platform description.
CommandResult PatchHome::runThroughKeeper(const QString &path, const QStringList &args,
    std::optional<std::chrono::milliseconds> deadline, int runLockFd) const
{
    return runKept(m_platform->keeperPath,
        deadline ? RunKeeping::endsWithTheApplication : RunKeeping::toItsEnd, path, args,
        m_platform->logFilePath, deadline, runLockFd);
}
