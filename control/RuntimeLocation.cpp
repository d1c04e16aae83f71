// Finding the Node.js runtime and the patch's install script, deploying what the application
// carries into the patch home.
#include "PatchHome.h"
#include "Texts.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Serialises runtime installation and patch deployment in this process: two windows, or a live
// check and an enable run, must never delete a tree the other is copying or run a half-copied
// runtime.
std::mutex &deploymentMutex()
{
    static std::mutex mutex;
    return mutex;
}

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

PatchError fileSystemError(const QString &what, const QString &path, int error)
{
    return { patchErrorDomain, error,
        what + QStringLiteral(" “") + path + QStringLiteral("”: ")
            + QString::fromLocal8Bit(std::strerror(error)) };
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Copies the file to a new temporary name beside the destination, makes it executable and only
// then gives it its final name, so a kill or a full disk never leaves a truncated runtime that
// would pass the existence test from then on.
std::optional<PatchError> installExecutableCopy(const QString &source, const QString &destination)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fileSystemError(QStringLiteral("无法读取"), source, errno);
    QByteArray temporary = QFile::encodeName(destination) + ".XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return fileSystemError(QStringLiteral("无法写入"), destination, error);
    }

    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
        if (error)
            break;
    }
    ::close(in);
    QString failedStep = QStringLiteral("无法复制到");
    if (!error && ::fchmod(out, 0755) != 0) {
        error = errno;
        failedStep = QStringLiteral("无法设置权限");
    }
    if (::close(out) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), QFile::encodeName(destination).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return fileSystemError(failedStep, destination, error);
    }
    return std::nullopt;
}

// A manifest read whole; missing or unreadable counts as absent.
std::optional<QByteArray> readManifest(const QString &patchDirectory)
{
    QFile file(patchDirectory + PatchNames::manifestSuffix);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Replaces the deployed patch with a copy of the carried one. Each step that fails is passed
// over; the caller looks at what is there afterwards.
void deployPatch(const QString &resourcePatch, const QString &patchHome, const QString &deployed)
{
    std::error_code ignored;
    // Removes a link at the path itself, never what it points to, and never follows links inside.
    fs::remove_all(toPath(deployed), ignored);
    fs::create_directories(toPath(patchHome), ignored);

    // Copied under a temporary name first, so an interrupted copy is never taken for a patch.
    QByteArray staging = QFile::encodeName(deployed) + ".XXXXXX";
    if (!::mkdtemp(staging.data()))
        return;
    const fs::path stagingPath(staging.toStdString());
    fs::copy(toPath(resourcePatch), stagingPath,
        fs::copy_options::recursive | fs::copy_options::copy_symlinks, ignored);
    // The staging folder was made private; the copy gets the carried folder's own mode.
    if (!ignored)
        fs::permissions(stagingPath, fs::status(toPath(resourcePatch)).permissions(), ignored);
    if (ignored || ::rename(staging.constData(), QFile::encodeName(deployed).constData()) != 0)
        fs::remove_all(stagingPath, ignored);
}

} // namespace

PathOrError PatchHome::ensureRuntimeNode() const
{
    std::lock_guard lock(deploymentMutex());

    const QString patchHome = targetDir();
    const QString runtimeDirectory = patchHome + PatchNames::runtimeDirSuffix;
    std::error_code error;
    fs::create_directories(toPath(runtimeDirectory), error);
    if (error || !QFileInfo(runtimeDirectory).isDir()) {
        return { {},
            fileSystemError(QStringLiteral("无法创建目录"), runtimeDirectory,
                error ? error.value() : ENOTDIR) };
    }

    const QString resourceRuntime = resourcesDirectory() + PatchNames::runtimeNodeSuffix;
    const QString installedRuntime = patchHome + PatchNames::runtimeNodeSuffix;
    if (exists(resourceRuntime)) {
        // An installed runtime is used as it is: never compared with the carried one.
        if (!exists(installedRuntime)) {
            if (auto failure = installExecutableCopy(resourceRuntime, installedRuntime))
                return { {}, failure };
        }
        return { installedRuntime, std::nullopt };
    }
    if (exists(installedRuntime))
        return { installedRuntime, std::nullopt };

    for (const QString &candidate : platform().systemNodeCandidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return { candidate, std::nullopt };
    }
    return { {}, PatchError { patchErrorDomain, 1, Texts::runtimeNotFound } };
}

QString PatchHome::resolveInstallScript() const
{
    std::lock_guard lock(deploymentMutex());

    const QString patchHome = targetDir();
    const QString fallbackScript = patchHome + PatchNames::installScriptSuffix;
    const QString resourcePatch = resourcesDirectory() + PatchNames::resourcePatchSuffix;
    if (!exists(resourcePatch + PatchNames::installScriptSuffix))
        return fallbackScript;

    // The manifest is the only measure of change.
    const QString deployed = patchHome + PatchNames::deployedPatchSuffix;
    const QString deployedScript = deployed + PatchNames::installScriptSuffix;
    if (!exists(deployedScript) || readManifest(resourcePatch) != readManifest(deployed))
        deployPatch(resourcePatch, patchHome, deployed);

    return exists(deployedScript) ? deployedScript : fallbackScript;
}
