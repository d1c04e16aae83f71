// SPDX-License-Identifier: MIT
#pragma once

#include "ApplicationList.h"
#include "platform/Platform.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <mutex>

// A throwaway world for one test: a home directory, a resources directory, a folder of fake
// executables and a log file, all inside one temporary directory, and a Platform that points
// there. The running applications and font directories can be changed while a controller runs.
// The refresh timer never ticks unless the test asks for ticks (setRefreshInterval).
class TestPlatform
{
public:
    // The home directory gets the given name inside the world's folder.
    explicit TestPlatform(const QString &homeName = QStringLiteral("home"));

    [[nodiscard]] bool isValid() const { return m_root.isValid(); }
    [[nodiscard]] QString root() const { return m_root.path(); }
    [[nodiscard]] QString home() const { return root() + u'/' + m_homeName; }
    [[nodiscard]] QString patchHome() const;
    [[nodiscard]] QString userConfigPath() const;
    [[nodiscard]] QString plistPath() const;
    [[nodiscard]] QString resources() const { return root() + QStringLiteral("/resources"); }
    [[nodiscard]] QString bin() const { return root() + QStringLiteral("/bin"); }
    [[nodiscard]] QString logFile() const { return root() + QStringLiteral("/corvella.log"); }
    [[nodiscard]] QString launchctl() const { return bin() + QStringLiteral("/launchctl"); }

    // Applications "running" from now on.
    void setRunningApplications(QList<RunningApplication> applications);
    void setFontDirectories(QStringList directories);
    void setSystemNodeCandidates(QStringList candidates);
    void setUserId(unsigned int userId);
    // Ticks as often as the test wants them, and deadlines short enough to wait them out.
    void setRefreshInterval(std::chrono::milliseconds interval);
    void setLiveCheckDeadline(std::chrono::milliseconds deadline);
    void setServiceQueryDeadline(std::chrono::milliseconds deadline);

    // The platform as it stands now; later changes to applications and fonts reach it too.
    [[nodiscard]] std::shared_ptr<const Platform> platform() const;

    // Writes an executable shell script (a "#!/bin/sh" line is added) and returns its path.
    QString writeScript(const QString &path, const QString &body) const;
    // Writes a file, creating its directory, and returns its path.
    QString writeFile(const QString &path, const QByteArray &content) const;
    [[nodiscard]] static QByteArray readFile(const QString &path);
    // Every entry below the directory with its content: a link as "-> target", a folder as
    // "<path>/" with nothing. For comparing whole trees.
    [[nodiscard]] static QMap<QString, QByteArray> treeOf(const QString &directory);

    // A fake launchctl that appends its arguments, one per line, to <root>/launchctl.calls and
    // exits with the status held in <root>/launchctl.status (0 when that file is missing).
    void installFakeLaunchctl() const;
    void setLaunchctlStatus(int status) const;
    [[nodiscard]] QStringList launchctlCalls() const;
    // The agent's property list in the test home, as the patch's install would leave it.
    void writePlist() const;
    void writeUserConfig(const QByteArray &json) const;

private:
    struct Shared
    {
        std::mutex mutex;
        QList<RunningApplication> applications;
        QStringList fontDirectories;
    };

    QTemporaryDir m_root;
    QString m_homeName;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    QStringList m_nodeCandidates;
    unsigned int m_userId = 501;
    // Longer than any test: no tick comes unless asked for.
    std::chrono::milliseconds m_refreshInterval = std::chrono::hours(24);
    std::chrono::milliseconds m_liveCheckDeadline = Deadlines::liveCheck;
    std::chrono::milliseconds m_serviceQueryDeadline = Deadlines::serviceQuery;
};
