// SPDX-License-Identifier: MIT
#include "TestPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

TestPlatform::TestPlatform(const QString &homeName)
    : m_homeName(homeName)
{
    QDir().mkpath(home());
    QDir().mkpath(resources());
    QDir().mkpath(bin());
}

QString TestPlatform::patchHome() const
{
    return home() + QStringLiteral("/.gemini/antigravity/theme-patch");
}

QString TestPlatform::userConfigPath() const
{
    return patchHome() + QStringLiteral("/user/config.json");
}

QString TestPlatform::plistPath() const
{
    return home() + QStringLiteral("/Library/LaunchAgents/com.antigravity.theme.plist");
}

void TestPlatform::setRunningApplications(QList<RunningApplication> applications)
{
    // The platforms handed out hold their own pointer to this Shared and take the same lock, so
    // this change reaches them while they are in use.
    std::lock_guard lock(m_shared->mutex);
    m_shared->applications = std::move(applications);
}

void TestPlatform::setFontDirectories(QStringList directories)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->fontDirectories = std::move(directories);
}

void TestPlatform::setSystemNodeCandidates(QStringList candidates)
{
    // Unlike applications and fonts, this value and the user id, interval and deadlines below are
    // copied into each platform when platform() runs; later calls change only platforms built
    // afterwards.
    m_nodeCandidates = std::move(candidates);
}

void TestPlatform::setUserId(unsigned int userId)
{
    m_userId = userId;
}

void TestPlatform::setRefreshInterval(std::chrono::milliseconds interval)
{
    m_refreshInterval = interval;
}

void TestPlatform::setLiveCheckDeadline(std::chrono::milliseconds deadline)
{
    m_liveCheckDeadline = deadline;
}

void TestPlatform::setServiceQueryDeadline(std::chrono::milliseconds deadline)
{
    m_serviceQueryDeadline = deadline;
}

std::shared_ptr<const Platform> TestPlatform::platform() const
{
    // A new Platform is built on each call; earlier ones keep their copied values.
    auto platform = std::make_shared<Platform>();
    const QString homePath = home();
    const QString resourcesPath = resources();
    platform->homeDirectory = [homePath] { return homePath; };
    platform->resourcesDirectory = [resourcesPath] { return resourcesPath; };
    // Capturing the shared pointer keeps Shared alive even if the platform outlives this
    // TestPlatform. The list is copied under the lock and matched outside it, so the matcher never
    // runs with the mutex held.
    platform->findRunningApplication
        = [shared = m_shared](const RunningApplicationMatcher &matches) {
              QList<RunningApplication> applications;
              {
                  std::lock_guard lock(shared->mutex);
                  applications = shared->applications;
              }
              return findRunningApplicationIn(applications, matches);
          };
    // The argument is ignored: every query gets the same list.
    platform->fontDirectories = [shared = m_shared](const QString &) {
        std::lock_guard lock(shared->mutex);
        return shared->fontDirectories;
    };
    platform->launchctlPath = launchctl();
    platform->keeperPath = QByteArrayLiteral(CORVELLA_KEEPER_PATH);
    platform->userId = m_userId;
    platform->logFilePath = logFile();
    platform->systemNodeCandidates = m_nodeCandidates;
    platform->refreshInterval = m_refreshInterval;
    platform->liveCheckDeadline = m_liveCheckDeadline;
    platform->serviceQueryDeadline = m_serviceQueryDeadline;
    return platform;
}

QString TestPlatform::writeScript(const QString &path, const QString &body) const
{
    // The "#!/bin/sh" line and a closing newline are added here, so a body need not end with a
    // newline of its own.
    writeFile(path, QByteArray("#!/bin/sh\n") + body.toUtf8() + '\n');
    // Owner gets read, write and execute, group read and execute, others nothing; the script runs
    // as the test's own user.
    QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    return path;
}

QString TestPlatform::writeFile(const QString &path, const QByteArray &content) const
{
    // Parent folders are made first. If the file cannot be opened, nothing is written, no error is
    // raised, and the path is still returned.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

QByteArray TestPlatform::readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QMap<QString, QByteArray> TestPlatform::treeOf(const QString &directory)
{
    QMap<QString, QByteArray> tree;
    // Hidden and System include dot files and broken links; links are not followed into.
    QDirIterator it(directory,
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(directory).relativeFilePath(path);
        // Links are checked before isDir, which follows a link, so a link to a folder is recorded
        // as "-> target" rather than as a folder. If reading the link fails, the entry is just "->
        // ".
        if (info.isSymLink()) {
            std::error_code error;
            const auto target
                = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error);
            tree.insert(relative, "-> " + QByteArray::fromStdString(target.string()));
        } else if (info.isDir()) {
            // The trailing slash tells an empty folder from an empty file, for example "a/b/"
            // against "a/b".
            tree.insert(relative + u'/', {});
        } else {
            tree.insert(relative, readFile(path));
        }
    }
    return tree;
}

void TestPlatform::installFakeLaunchctl() const
{
    // Each argument is written on a line of its own, so "bootout gui/501" adds two lines.
    // launchctlCalls splits them again, and an empty argument is lost there.
    writeScript(launchctl(),
        QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1/launchctl.calls'; done\n"
                       "status=0\n"
                       "[ -f '%1/launchctl.status' ] && read -r status < '%1/launchctl.status'\n"
                       "exit $status")
            .arg(root()));
}

void TestPlatform::setLaunchctlStatus(int status) const
{
    // The script reads only the first line of this file, with read -r, and exits with it.
    writeFile(root() + QStringLiteral("/launchctl.status"), QByteArray::number(status));
}

QStringList TestPlatform::launchctlCalls() const
{
    const QString calls = QString::fromUtf8(readFile(root() + QStringLiteral("/launchctl.calls")));
    return calls.split(u'\n', Qt::SkipEmptyParts);
}

void TestPlatform::writePlist() const
{
    writeFile(plistPath(), "<plist/>\n");
}

void TestPlatform::writeUserConfig(const QByteArray &json) const
{
    writeFile(userConfigPath(), json);
}
