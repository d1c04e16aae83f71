// SPDX-License-Identifier: MIT
#include "Platform.h"

#include "Places.h"
#include "RunningApplications.h"
#include "posix/Descriptors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every path built from the home is encoded again: a home whose bytes do not come back from that
// (not UTF-8) would name another folder, and the patch's own scripts, which get the bytes, would
// work in the real one. Such a home is none: empty.
QString homeKeepingItsBytes(const QByteArray &bytes)
{
    QString home = QFile::decodeName(bytes);
    if (QFile::encodeName(home) != bytes)
        return {};
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return home;
}

QString homeFromEnvironmentOrPasswordDatabase()
{
    // $HOME wins when it is an absolute path, as every Unix program takes it. When it is unset or
    // empty (Qt would answer "/") or relative (it would depend on the working directory), the
    // password database names the home instead. A HOME that is not UTF-8 is no home, and the
    // password database is not asked: the scripts would still work in $HOME.
    const QByteArray fromEnvironment = qgetenv("HOME");
    if (fromEnvironment.startsWith('/'))
        return homeKeepingItsBytes(fromEnvironment);
    return homeInPasswordDatabase(getuid());
}

// The folder of this program's executable as the system names it, whatever the encoding of its
// bytes: the keeper is found beside it under any prefix.
QByteArray executableDirectoryBytes()
{
#ifdef Q_OS_LINUX
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            break;
        if (std::size_t(n) < buffer.size()) {
            const QByteArray path(buffer.data(), n);
            return path.first(std::max<qsizetype>(path.lastIndexOf('/'), 0));
        }
        buffer.resize(buffer.size() * 2);
    }
#endif
    return QFile::encodeName(QCoreApplication::applicationDirPath());
}

QString executableDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString resourcesNextToExecutable()
{
    const QString resources = Places::resourcesBesideExecutable(executableDirectory());
    // An unbundled program without it uses its own directory.
    if (QFileInfo(resources).isDir())
        return resources;
    return executableDirectory();
}

} // namespace

QString homeInPasswordDatabase(unsigned int userId)
{
    // The reentrant lookup: worker threads ask too, and getpwuid's one static entry would be
    // shared with every other caller in the process.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? std::size_t(suggested) : 16384);
    for (;;) {
        passwd entry {};
        passwd *found = nullptr;
        const int error = ::getpwuid_r(uid_t(userId), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return {};
        return homeKeepingItsBytes(found->pw_dir);
    }
}

QStringList fontFamilyFoldersOf(const QString &root)
{
    QStringList folders;
    Posix::forEachEntry(QFile::encodeName(root).constData(), [&](int rootFd, const dirent &entry) {
        bool folder = entry.d_type == DT_DIR;
        if (entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN) {
            struct stat target = {};
            folder = ::fstatat(rootFd, entry.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (folder)
            folders.append(root + u'/' + QFile::decodeName(entry.d_name));
        return true;
    });
    folders.sort();
    return folders;
}

QStringList linuxFontDirectories(
    const QString &home, const QString &xdgDataHome, const QStringList &systemFontRoots)
{
    QStringList directories;
    // The user's folders belong to a home: without one (or with a relative one) nothing is looked
    // for below "/" itself, or wherever the working directory is.
    if (home.startsWith(u'/')) {
        // A relative XDG_DATA_HOME is not valid, and is ignored.
        if (xdgDataHome.startsWith(u'/')) {
            QString dataHome = xdgDataHome;
            while (dataHome.endsWith(u'/'))
                dataHome.chop(1);
            directories.append(dataHome + QStringLiteral("/fonts"));
        }
        for (const QString &directory :
            { home + QStringLiteral("/.local/share/fonts"), home + QStringLiteral("/.fonts") }) {
            if (!directories.contains(directory))
                directories.append(directory);
        }
    }
    // Their folders (truetype/, opentype/, ...) are searched only when the search gets there.
    directories.append(systemFontRoots);
    return directories;
}

int startDetachedThread(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error &error) {
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    return 0;
}

std::shared_ptr<const Platform> Platform::system()
{
    auto platform = std::make_shared<Platform>();
    platform->homeDirectory = homeFromEnvironmentOrPasswordDatabase;
    const QString resources = resourcesNextToExecutable();
    platform->resourcesDirectory = [resources] { return resources; };
    platform->findRunningApplication = ::findRunningApplication;
    platform->fontDirectories = Places::fontDirectoriesFor;
    platform->fontRootsWithFamilyFolders = Places::fontRootsWithFamilyFolders();
    platform->launchctlPath = QStringLiteral("/bin/launchctl");
    platform->keeperPath = Places::keeperBesideExecutable(executableDirectoryBytes());
    platform->userId = getuid();
    platform->logFilePath = QStringLiteral("/tmp/corvella.log");
    platform->systemNodeCandidates = Places::systemNodeCandidates();
    return platform;
}
