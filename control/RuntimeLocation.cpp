// SPDX-License-Identifier: MIT
// Finding the Node.js runtime and the patch's install script, installing the carried runtime
// into the patch home.
#include "Deployment.h"
#include "PatchHome.h"
#include "PatchNames.h"
#include "Staging.h"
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
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using PatchFiles::isFileOrFolder;
using PatchFiles::toPath;
using Staging::copyBytes;
using Staging::Descriptor;
using Staging::openRegularFile;
using Staging::removeLeftoverStaging;
using Staging::stagingTemplate;

namespace {

// Serialises runtime installation and patch deployment in this process: two windows, or a live
// check and an enable run, must never delete a tree the other is copying or run a half-copied
// runtime.
std::mutex &deploymentMutex()
{
    static std::mutex mutex;
    return mutex;
}

PatchError fileSystemError(const QString &what, const QString &path, int error)
{
    return { what + QStringLiteral(" “") + path + QStringLiteral("”: ")
        + QString::fromLocal8Bit(std::strerror(error)) };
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
            if (const int synced = Posix::syncToDisk(out.get()))
                return fileSystemError(QStringLiteral("无法复制到"), destination, synced);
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
    (void)Posix::tryLock(out.get(), LOCK_EX);
    QString failedStep = QStringLiteral("无法复制到");
    error = copyBytes(in.get(), out.get());
    if (!error && ::fchmod(out.get(), 0755) != 0) {
        error = errno;
        failedStep = QStringLiteral("无法设置权限");
    }
    if (!error)
        error = Posix::syncToDisk(out.get());
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return fileSystemError(failedStep, destination, error);
    }
    return std::nullopt;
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
        return { {}, PatchError { Texts::noHomeDirectory } };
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
    return { {}, PatchError { Texts::runtimeNotFound } };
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
