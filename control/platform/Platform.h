// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// Looks a running application's identifier up when called.
using IdentifierLookup = std::function<QString()>;
// Judges one running application by its name and, where it needs it, its identifier; true ends
// the search. The identifier is asked for only when the name alone does not decide: on Linux
// each lookup is a system call.
using RunningApplicationMatcher
    = std::function<bool(const QString &name, const IdentifierLookup &identifier)>;

// The home directory the password database gives the user, or the empty text when it has none.
// Safe to call from any thread.
[[nodiscard]] QString homeInPasswordDatabase(unsigned int userId);

// The Linux font directories, in the order they are searched: the user's own ($XDG_DATA_HOME's,
// when given, then the two traditional ones), only for an absolute home, then each system font
// root. The folders right below the roots are not in it: see
// Platform::fontRootsWithFamilyFolders.
[[nodiscard]] QStringList linuxFontDirectories(
    const QString &home, const QString &xdgDataHome, const QStringList &systemFontRoots);

// The folders right below a font root, by name, links to folders included, sorted.
[[nodiscard]] QStringList fontFamilyFoldersOf(const QString &root);

// How long a child may run where waiting for ever would freeze what the user sees. Past it the
// child is ended together with everything in its process group.
namespace Deadlines {
// A live check's doctor run: well beyond any real doctor, short of leaving the status stale.
inline constexpr std::chrono::milliseconds liveCheck { 20000 };
// The service manager's query, which runs on the window's thread.
inline constexpr std::chrono::milliseconds serviceQuery { 5000 };
} // namespace Deadlines

// How often the refresh cycle looks at the environment again and, while the patch is on, starts a
// live check.
namespace Intervals {
inline constexpr std::chrono::milliseconds refresh { 3500 };
} // namespace Intervals

// Starts body on a new thread of its own that nobody joins. Returns 0, or the error number when
// no thread could be started (then body never runs).
int startDetachedThread(std::function<void()> body);

// Everything the controller reads from outside the process. Production fills it with the
// platform's real values (Platform::system()); tests build their own. It is immutable once
// built and shared between the GUI thread and background work, so every member must be safe
// to call from any thread.
struct Platform
{
    // The user's home directory as a plain absolute path without a trailing slash; empty when the
    // user has none.
    std::function<QString()> homeDirectory;
    // Where the application carries its own runtime and patch.
    std::function<QString()> resourcesDirectory;
    // Offers the applications running now to the matcher, in the platform's order, until it
    // accepts one. Returns whether it did.
    std::function<bool(const RunningApplicationMatcher &matches)> findRunningApplication;
    // The font directories to search, in order, for the given home directory (none of the
    // user's for an empty one).
    std::function<QStringList(const QString &home)> fontDirectories;
    // Those font directories whose folders right below are searched too, right after the
    // directory itself, and are listed only when the search gets there: on Linux the system font
    // roots, where the formats keep their families (truetype/, opentype/, ...).
    QStringList fontRootsWithFamilyFolders;

    QString launchctlPath;
    // The keeper that holds enable, disable and live check runs (KeptRun.h): the path's bytes, as
    // the system names it, whatever their encoding.
    QByteArray keeperPath;
    unsigned int userId = 0;
    QString logFilePath;
    // Node.js executables tried, in order, when neither the resources nor the patch home have one.
    QStringList systemNodeCandidates;

    // Every length of time the controller waits on. Only tests change them.
    std::chrono::milliseconds refreshInterval = Intervals::refresh;
    std::chrono::milliseconds liveCheckDeadline = Deadlines::liveCheck;
    std::chrono::milliseconds serviceQueryDeadline = Deadlines::serviceQuery;
    // How background work gets its thread.
    std::function<int(std::function<void()> body)> startThread = startDetachedThread;

    // The real platform of this machine. Never reads a test override.
    static std::shared_ptr<const Platform> system();
};
