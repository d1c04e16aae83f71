// SPDX-License-Identifier: MIT
#include "Deployment.h"
#include "PatchHome.h"
#include "PatchNames.h"
#include "Staging.h"
#include "platform/FilePlacement.h"

#include <QFile>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using PatchFiles::toPath;
using Staging::copyBytes;
using Staging::Descriptor;
using Staging::openRegularFile;
using Staging::stagingTemplate;

namespace {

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

} // namespace

std::optional<QByteArray> readManifest(const QString &patchDirectory)
{
    return PatchFiles::readRegularFile(patchDirectory + PatchNames::manifestSuffix);
}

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
        (void)Posix::tryLock(held.get(), LOCK_EX);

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
