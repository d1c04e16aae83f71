#include "Platform.h"

#include "RunningApplications.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

QString homeFromEnvironmentOrPasswordDatabase()
{
    // $HOME wins when set, as every Unix program does; without it Qt would answer "/", so the
    // password database names the home instead.
    const QByteArray fromEnvironment = qgetenv("HOME");
    if (!fromEnvironment.isEmpty()) {
        QString home = QFile::decodeName(fromEnvironment);
        while (home.size() > 1 && home.endsWith(u'/'))
            home.chop(1);
        return home;
    }
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return {};
}

QString executableDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString resourcesNextToExecutable()
{
#ifdef Q_OS_MACOS
    // Corvella.app/Contents/MacOS/corvella -> Corvella.app/Contents/Resources
    const QString resources
        = QDir::cleanPath(executableDirectory() + QStringLiteral("/../Resources"));
#else
    // bin/corvella -> share/corvella, as installed and as laid out in the build tree.
    const QString resources
        = QDir::cleanPath(executableDirectory() + QStringLiteral("/../share/corvella"));
#endif
    // An unbundled program without it uses its own directory.
    if (QFileInfo(resources).isDir())
        return resources;
    return executableDirectory();
}

QStringList fontDirectoriesFor(const QString &home)
{
#ifdef Q_OS_MACOS
    return { home + QStringLiteral("/Library/Fonts"), QStringLiteral("/Library/Fonts") };
#else
    return { home + QStringLiteral("/.local/share/fonts"), home + QStringLiteral("/.fonts"),
        QStringLiteral("/usr/local/share/fonts"), QStringLiteral("/usr/share/fonts") };
#endif
}

} // namespace

bool findRunningApplicationIn(
    const QList<RunningApplication> &applications, const RunningApplicationMatcher &matches)
{
    for (const RunningApplication &application : applications) {
        if (matches(application.name, [&application] { return application.identifier; }))
            return true;
    }
    return false;
}

std::shared_ptr<const Platform> Platform::system()
{
    auto platform = std::make_shared<Platform>();
    platform->homeDirectory = homeFromEnvironmentOrPasswordDatabase;
    const QString resources = resourcesNextToExecutable();
    platform->resourcesDirectory = [resources] { return resources; };
    platform->findRunningApplication = ::findRunningApplication;
    platform->fontDirectories = fontDirectoriesFor;
    platform->launchctlPath = QStringLiteral("/bin/launchctl");
    platform->userId = getuid();
    platform->logFilePath = QStringLiteral("/tmp/corvella.log");
    platform->systemNodeCandidates
        = { QStringLiteral("/opt/homebrew/bin/node"), QStringLiteral("/usr/local/bin/node") };
#ifndef Q_OS_MACOS
    platform->systemNodeCandidates << QStringLiteral("/usr/bin/node"); // where Debian puts it
#endif
    return platform;
}
