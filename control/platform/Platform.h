#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One running application as the environment check sees it. Either text may be empty.
struct RunningApplication
{
    QString name;
    QString identifier;
};

// Everything the controller reads from outside the process. Production fills it with the
// platform's real values (Platform::system()); tests build their own. It is immutable once
// built and shared between the GUI thread and background work, so every member must be safe
// to call from any thread.
struct Platform
{
    // The user's home directory as a plain path without a trailing slash.
    std::function<QString()> homeDirectory;
    // Where the application carries its own runtime and patch.
    std::function<QString()> resourcesDirectory;
    // The applications running now, in the platform's order.
    std::function<QList<RunningApplication>()> runningApplications;
    // The font directories to search, in order, for the given home directory.
    std::function<QStringList(const QString &home)> fontDirectories;

    QString launchctlPath;
    unsigned int userId = 0;
    QString logFilePath;
    // Node.js executables tried, in order, when neither the resources nor the patch home have one.
    QStringList systemNodeCandidates;

    // The real platform of this machine. Never reads a test override.
    static std::shared_ptr<const Platform> system();
};
