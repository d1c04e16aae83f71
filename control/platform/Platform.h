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

// Looks a running application's identifier up when called.
using IdentifierLookup = std::function<QString()>;
// Judges one running application by its name and, where it needs it, its identifier; true ends
// the search. The identifier is asked for only when the name alone does not decide: on Linux
// each lookup is a system call.
using RunningApplicationMatcher
    = std::function<bool(const QString &name, const IdentifierLookup &identifier)>;

// Offers the applications of a ready list to the matcher, in order, until it accepts one.
// Returns whether it did.
bool findRunningApplicationIn(
    const QList<RunningApplication> &applications, const RunningApplicationMatcher &matches);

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
    // Offers the applications running now to the matcher, in the platform's order, until it
    // accepts one. Returns whether it did.
    std::function<bool(const RunningApplicationMatcher &matches)> findRunningApplication;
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
