// SPDX-License-Identifier: MIT
// Finding the Node.js runtime and the patch's install script, deploying what the application
// carries into the patch home.
#include "PatchHome.h"
#include "Texts.h"
#include "platform/FilePlacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using PatchFiles::isFileOrFolder;
using PatchFiles::toPath;

namespace {

// Serialises runtime installation and patch deployment in this process: two windows, or a live
// check and an enable run, must never delete a tree the other is copying or run a half-copied
// runtime.
std::mutex &deploymentMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Copies are staged beside their final names, under names that no user would choose and that
// say whose they are: ".corvella-staging-node.XXXXXX" in the runtime folder and
// ".corvella-staging-bundled-patch.XXXXXX" in the patch home, the X standing for the six letters
// and digits that mkstemp and mkdtemp put there. Only names of that pattern are ever cleaned up;
// whatever else lies there, "bundled-patch.backup" say, is the user's.
const QByteArray stagingMark = ".corvella-staging-";

// The template for mkstemp or mkdtemp that stages a copy for destination.
QByteArray stagingTemplate(const QByteArray &destination)
{
    const qsizetype slash = destination.lastIndexOf('/');
    return destination.left(slash + 1) + stagingMark + destination.mid(slash + 1) + ".XXXXXX";
}

PatchError fileSystemError(const QString &what, const QString &path, int error)
{
    return { patchErrorDomain, error,
        what + QStringLiteral(" “") + path + QStringLiteral("”: ")
            + QString::fromLocal8Bit(std::strerror(error)) };
}

// An open descriptor, closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Closes it; the result of close() counts, for a file just written.
    int reset()
    {
        const int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// Opens a regular file for reading without ever waiting on another process: a named pipe or a
// device at the path gives ENOENT, as if nothing were there, and a folder EISDIR.
int openRegularFile(const QByteArray &path, bool followLink, int &error)
{
    const int fd = ::open(
        path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : ENOENT;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies everything from in to out, checking every read and write. Returns 0 or the error.
int copyBytes(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
        }
    }
}

// Whether name is the staging prefix and six letters or digits.
bool isStagingName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes from the folder what earlier copies of finalName left under their staging names, when
// they were cut off by a kill, a crash or a power cut. A copy under way holds its staging
// locked; such an entry (another process's copy) is left to it. Nothing else is touched.
void removeLeftoverStaging(const fs::path &folder, const QString &finalName)
{
    const std::string prefix = (stagingMark + QFile::encodeName(finalName) + '.').toStdString();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        if (!isStagingName(entry.filename().string(), prefix))
            continue;
        // A link is removed as a link; it is never opened.
        const Descriptor held(
            ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (held.valid() && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

// Gives the unnamed file its name. Something already there that counts as no runtime (a named
// pipe, say) is replaced; a runtime that another process installed meanwhile is kept.
int nameUnnamedFile(int fd, const QByteArray &destination)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int error = linkUnnamedFile(fd, destination.constData());
        if (error != EEXIST)
            return error;
        if (isFileOrFolder(QFile::decodeName(destination)))
            return 0;
        ::unlink(destination.constData());
    }
    return EEXIST;
}

// Installs a copy of the runtime at destination, executable, in one step: a kill or a full disk
// never leaves a truncated runtime that would pass the existence test from then on. Where the
// platform has unnamed files (Linux), the copy is one in the runtime folder until it is whole, so
// an interrupted copy leaves nothing at all; elsewhere it is staged under a locked temporary name.
std::optional<PatchError> installExecutableCopy(const QString &source, const QString &destination)
{
    int error = 0;
    const Descriptor in(openRegularFile(QFile::encodeName(source), true, error));
    if (!in.valid())
        return fileSystemError(QStringLiteral("无法读取"), source, error);
    const QByteArray target = QFile::encodeName(destination);

    {
        const QByteArray folder = QFile::encodeName(QFileInfo(destination).absolutePath());
        Descriptor out(openUnnamedFile(folder.constData(), 0700));
        if (out.valid()) {
            error = copyBytes(in.get(), out.get());
            if (error)
                return fileSystemError(QStringLiteral("无法复制到"), destination, error);
            if (::fchmod(out.get(), 0755) != 0)
                return fileSystemError(QStringLiteral("无法设置权限"), destination, errno);
            if (::fsync(out.get()) != 0)
                return fileSystemError(QStringLiteral("无法复制到"), destination, errno);
            error = nameUnnamedFile(out.get(), target);
            if (!error)
                return std::nullopt;
            // It could not be named (no /proc to link through): the copy is made again the
            // portable way.
            if (::lseek(in.get(), 0, SEEK_SET) != 0)
                return fileSystemError(QStringLiteral("无法读取"), source, errno);
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return fileSystemError(QStringLiteral("无法写入"), destination, errno);
        }
    }

    QByteArray temporary = stagingTemplate(target);
    Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.valid())
        return fileSystemError(QStringLiteral("无法写入"), destination, errno);
    ::flock(out.get(), LOCK_EX | LOCK_NB);
    QString failedStep = QStringLiteral("无法复制到");
    error = copyBytes(in.get(), out.get());
    if (!error && ::fchmod(out.get(), 0755) != 0) {
        error = errno;
        failedStep = QStringLiteral("无法设置权限");
    }
    if (!error && ::fsync(out.get()) != 0)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return fileSystemError(failedStep, destination, error);
    }
    return std::nullopt;
}

// A manifest read whole; missing, unreadable or not a regular file counts as absent.
std::optional<QByteArray> readManifest(const QString &patchDirectory)
{
    return PatchFiles::readRegularFile(patchDirectory + PatchNames::manifestSuffix);
}

bool copyRegularFile(const fs::path &from, const fs::path &to)
{
    int error = 0;
    const Descriptor in(openRegularFile(QByteArray(from.c_str()), false, error));
    // Turned into something else since it was listed: passed over like any special file.
    if (!in.valid())
        return error == ENOENT || error == EISDIR || error == ELOOP;
    struct stat status = {};
    if (::fstat(in.get(), &status) != 0)
        return false;
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    if (copyBytes(in.get(), out.get()) != 0 || ::fchmod(out.get(), status.st_mode & 07777) != 0)
        return false;
    return out.reset() == 0;
}

// Copies what the folder holds into the existing folder destination: folders and regular files
// with their modes, links as links with their targets as written. Anything else (a named pipe, a
// socket, a device) is passed over. Stops at the first step that fails.
bool copyFolderContents(const fs::path &source, const fs::path &destination)
{
    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        const fs::path from = it->path();
        const fs::path to = destination / from.filename();
        const fs::file_status status = it->symlink_status(error);
        if (error)
            return false;
        switch (status.type()) {
        case fs::file_type::symlink:
            fs::copy_symlink(from, to, error);
            if (error)
                return false;
            break;
        case fs::file_type::directory:
            if (::mkdir(to.c_str(), 0700) != 0 || !copyFolderContents(from, to))
                return false;
            fs::permissions(to, status.permissions(), error);
            if (error)
                return false;
            break;
        case fs::file_type::regular:
            if (!copyRegularFile(from, to))
                return false;
            break;
        default:
            break;
        }
    }
    return !error;
}

// Puts the complete copy at staging in the deployed patch's place. Whatever is there already
// trades places with it in one step, so the deployed patch stays whole until the new one is in;
// the old one ends up under the staging name, for the caller to remove.
bool swapIntoPlace(const QByteArray &staging, const QByteArray &deployed)
{
    const int exchange = exchangePaths(staging.constData(), deployed.constData());
    if (exchange == 0)
        return true;
    if (exchange != EINVAL && exchange != ENOSYS && exchange != EOPNOTSUPP && exchange != ENOTSUP
        && exchange != ENOENT)
        return false;
    struct stat status = {};
    if (::lstat(deployed.constData(), &status) != 0)
        return errno == ENOENT && ::rename(staging.constData(), deployed.constData()) == 0;
    // No exchange on this file system: the old patch steps aside under a staging name of its
    // own, the new one takes its place, and the old one goes.
    QByteArray aside = stagingTemplate(deployed);
    if (!::mkdtemp(aside.data()) || ::rmdir(aside.constData()) != 0)
        return false;
    if (::rename(deployed.constData(), aside.constData()) != 0)
        return false;
    if (::rename(staging.constData(), deployed.constData()) != 0) {
        ::rename(aside.constData(), deployed.constData());
        return false;
    }
    std::error_code ignored;
    fs::remove_all(fs::path(aside.toStdString()), ignored);
    return true;
}

// Replaces the deployed patch with a complete copy of the carried one, or leaves it as it was.
// A carried patch that is a link to a folder is copied like that folder.
void deployPatch(const QString &resourcePatch, const QString &patchHome, const QString &deployed)
{
    std::error_code error;
    fs::create_directories(toPath(patchHome), error);

    QByteArray staging = stagingTemplate(QFile::encodeName(deployed));
    if (!::mkdtemp(staging.data()))
        return;
    const fs::path stagingPath(staging.toStdString());
    // Held while the copy is under way: no cleanup takes it for a leftover.
    const Descriptor held(::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.valid())
        ::flock(held.get(), LOCK_EX | LOCK_NB);

    struct stat carried = {};
    const bool copied = ::stat(QFile::encodeName(resourcePatch).constData(), &carried) == 0
        && S_ISDIR(carried.st_mode)
        && copyFolderContents(toPath(resourcePatch), stagingPath)
        // The staging folder was made private; the copy gets the carried folder's own mode.
        && ::chmod(staging.constData(), carried.st_mode & 07777) == 0;
    if (copied)
        swapIntoPlace(staging, QFile::encodeName(deployed));
    // The failed copy, or after the swap the old patch.
    fs::remove_all(stagingPath, error);
}

// The patch home's own script, for when nothing is deployed: its path when a regular file is
// there, links followed, or nothing at all (node then says itself what is missing). Anything else
// gives no script (an empty path): node would wait for ever opening a named pipe, and would look
// for some other script inside a folder.
QString fallbackScriptOf(const QString &patchHome)
{
    const QString path = patchHome + PatchNames::installScriptSuffix;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return path;
    return S_ISREG(status.st_mode) ? path : QString();
}

} // namespace

PathOrError PatchHome::ensureRuntimeNode() const
{
    std::lock_guard lock(deploymentMutex());

    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return { {}, PatchError { patchErrorDomain, ENOENT, Texts::noHomeDirectory } };
    const QString runtimeDirectory = patchHome + PatchNames::runtimeDirSuffix;
    std::error_code error;
    fs::create_directories(toPath(runtimeDirectory), error);
    if (error || !QFileInfo(runtimeDirectory).isDir()) {
        return { {},
            fileSystemError(QStringLiteral("无法创建目录"), runtimeDirectory,
                error ? error.value() : ENOTDIR) };
    }

    // Only a regular file or a folder counts as being there: a named pipe would be waited on.
    const QString resourceRuntime = resourcesDirectory() + PatchNames::runtimeNodeSuffix;
    const QString installedRuntime = patchHome + PatchNames::runtimeNodeSuffix;
    if (isFileOrFolder(resourceRuntime)) {
        removeLeftoverStaging(toPath(runtimeDirectory), QFileInfo(installedRuntime).fileName());
        // An installed runtime is used as it is: never compared with the carried one.
        if (!isFileOrFolder(installedRuntime)) {
            if (auto failure = installExecutableCopy(resourceRuntime, installedRuntime))
                return { {}, failure };
        }
        return { installedRuntime, std::nullopt };
    }
    if (isFileOrFolder(installedRuntime))
        return { installedRuntime, std::nullopt };

    for (const QString &candidate : platform().systemNodeCandidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return { candidate, std::nullopt };
    }
    return { {}, PatchError { patchErrorDomain, 1, Texts::runtimeNotFound } };
}

// The deployed script, else the patch home's own; empty when there is no script to run, which is
// also the case without a home.
QString PatchHome::resolveInstallScript() const
{
    std::lock_guard lock(deploymentMutex());

    const QString patchHome = targetDir();
    if (patchHome.isEmpty())
        return {};
    const QString resourcePatch = resourcesDirectory() + PatchNames::resourcePatchSuffix;
    if (!isFileOrFolder(resourcePatch + PatchNames::installScriptSuffix))
        return fallbackScriptOf(patchHome);

    const QString deployed = patchHome + PatchNames::deployedPatchSuffix;
    removeLeftoverStaging(toPath(patchHome), QFileInfo(deployed).fileName());

    // The manifest is the only measure of change.
    const QString deployedScript = deployed + PatchNames::installScriptSuffix;
    if (!isFileOrFolder(deployedScript) || readManifest(resourcePatch) != readManifest(deployed))
        deployPatch(resourcePatch, patchHome, deployed);

    return isFileOrFolder(deployedScript) ? deployedScript : fallbackScriptOf(patchHome);
}
