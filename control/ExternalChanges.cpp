// SPDX-License-Identifier: MIT
// Following what other windows and processes change: another window's or corvellactl's edit of
// the configuration, and their runs. Nothing is cached that another process can change: the
// files are watched (inotify, kqueue) and read again when they change.
#include "PatchController.h"
#include "PatchNames.h"
#include "RunLock.h"
#include "Texts.h"

#include <QDir>
#include <QFileInfo>

namespace {

using namespace std::chrono_literals;

// A burst of changes (a write, then a rename) is looked at once, this long after it began.
constexpr auto settleTime = 100ms;
// How often the run exclusion is looked at while a run elsewhere is shown.
constexpr auto runLookInterval = 250ms;

} // namespace

void PatchController::watchForChanges()
{
    m_watcher = new QFileSystemWatcher(this);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleTime);
    m_runLook = new QTimer(this);
    m_runLook->setInterval(runLookInterval);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    connect(
        m_watcher, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_settle, &QTimer::timeout, this, &PatchController::followChanges);
    connect(m_runLook, &QTimer::timeout, this, &PatchController::followChanges);
    armWatches();
    // A window that opens while a run is under way elsewhere shows it running.
    if (const std::optional<RunKind> kind = runUnderWay(m_home->targetDir()))
        followRunElsewhere(*kind);
}

void PatchController::armWatches()
{
    const QString home = m_home->homeDirectory();
    const QString target = m_home->targetDir();
    if (home.isEmpty() || target.isEmpty())
        return;
    // Each file is watched itself while it is there (written in place or replaced, it tells), and
    // its folder, or the nearest folder there is on the way to it, for it to appear. The patch
    // home's own folder only while the run exclusion has no file yet: the patch writes there.
    QStringList wanted { target + PatchNames::userDirSuffix };
    for (const QString &file :
        { target + PatchNames::userConfigSuffix, runLockPath(target), m_home->plistPath() }) {
        if (QFileInfo(file).isFile()) {
            wanted.append(file);
            continue;
        }
        QString folder = QFileInfo(file).path();
        while (!QFileInfo(folder).isDir() && folder.size() > home.size())
            folder = QFileInfo(folder).path();
        wanted.append(folder);
    }
    wanted.removeDuplicates();
    wanted.removeIf([](const QString &path) { return !QFileInfo::exists(path); });
    // Watched anew every time: a file replaced under its name is another file.
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    if (!wanted.isEmpty())
        m_watcher->addPaths(wanted);
}

void PatchController::followChanges()
{
    armWatches();
    // Our own run shows its own progress, and its end refreshes everything.
    if (m_ownRun)
        return;
    if (const std::optional<RunKind> kind = runUnderWay(m_home->targetDir())) {
        followRunElsewhere(*kind);
        return;
    }
    if (m_followingRunElsewhere) {
        // The run elsewhere is over, however it ended: its outcome is what the files and the
        // service manager now say.
        m_followingRunElsewhere = false;
        m_runLook->stop();
        setIsBusy(false);
        refreshState();
        return;
    }
    const Observed observed = observe();
    m_agentLoaded = observed.agentLoaded;
    const bool enabled = observed.agentLoaded && observed.configured;
    const bool presetsAsShown = (!observed.day || *observed.day == m_dayPreset)
        && (!observed.night || *observed.night == m_nightPreset);
    // Nothing the window shows has changed: the status line and its check stay as they are.
    if (enabled == m_isEnabled && presetsAsShown)
        return;
    checkEnvironmentOnly();
    applyObserved(observed);
}

void PatchController::followRunElsewhere(RunKind kind)
{
    if (m_ownRun)
        return;
    if (!m_followingRunElsewhere) {
        m_followingRunElsewhere = true;
        setIsBusy(true);
        setErrorText(QString());
        m_runLook->start();
    }
    const QString &progress = kind == RunKind::enabling ? Texts::enabling : Texts::disabling;
    if (m_statusMessage != progress)
        setStatusMessage(progress);
}
