// SPDX-License-Identifier: MIT
#pragma once

#include "CommandRunner.h"
#include "PatchError.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// Files the controller reads and copies, in the patch home and among the resources. Nothing here
// waits on another process: files are opened without blocking, and whatever is not a regular file
// or a folder once links are followed (a named pipe, a socket, a device) counts as absent.
namespace PatchFiles {

[[nodiscard]] std::filesystem::path toPath(const QString &path);
// Whether a regular file or a folder is at the path, links followed.
[[nodiscard]] bool isFileOrFolder(const QString &path);
// Whether a regular file is at the path, links followed: something a runtime can open and read
// as a script without waiting on another process.
[[nodiscard]] bool isRegularFile(const QString &path);
// The whole content of the regular file at the path, links followed; nothing for anything else,
// or when it cannot be read. With a size limit, nothing as well for a file of more bytes than
// that, of which no more than one byte past the limit is read.
[[nodiscard]] std::optional<QByteArray> readRegularFile(
    const QString &path, std::optional<qint64> sizeLimit = std::nullopt);

} // namespace PatchFiles

struct LiveVerdict;

// The patch home on disk and everything the controller does in it: the user configuration,
// the runtime and the install script, and the commands run there. It holds no state of its own
// beyond the platform description, so the GUI thread and background work may use it at once;
// the process-wide locks inside keep concurrent writers from tripping over each other.
class PatchHome
{
public:
    explicit PatchHome(std::shared_ptr<const Platform> platform);

    [[nodiscard]] const Platform &platform() const { return *m_platform; }

    // Recomputed at every use: the home directory may change under us. Without a home (the
    // platform finds none) the paths under it are empty as well: nothing is ever read or made
    // under the root directory in its place.
    [[nodiscard]] QString homeDirectory() const;
    [[nodiscard]] QString targetDir() const;
    [[nodiscard]] QString plistPath() const;
    [[nodiscard]] QString resourcesDirectory() const;

    // User configuration file (UserConfig.cpp, on disk ConfigFile.h).
    // The configuration as Corvella reads it: never a write of another process halfway, and
    // without waiting for one. Edits of this process still waiting their turn
    // (updateUserConfigWithoutWaiting) are made on what the file holds, as they will be.
    [[nodiscard]] QJsonObject readUserConfig() const;
    // Reads, edits and writes the file, serialised with every other edit in this process and,
    // through a lock on the user/ folder, in every other Corvella process. Returns why the file
    // could not be written (another process holding the lock past 3 s included); the file is then
    // as it was.
    [[nodiscard]] std::optional<PatchError> updateUserConfig(
        const std::function<void(QJsonObject &)> &edit) const;
    // The same edit for a thread that must not wait (the window's): made at once when neither
    // another edit of this process nor another process's lock is in the way, otherwise queued
    // and made in the background, after every edit queued before it, by one worker that waits as
    // updateUserConfig does. A failure is dropped. Until a queued edit has been made or has
    // failed, readUserConfig makes it on what it reads, so an edit handed over here must only set
    // values (made twice, it gives what it gave once).
    void updateUserConfigWithoutWaiting(std::function<void(QJsonObject &)> edit) const;

    // Command runner, logging to the platform's log file. Every run is held by the keeper
    // (KeptRun.h): without a deadline it reaches its end whatever becomes of the application,
    // holding the run's exclusion (runLockFd, RunLock.h) when given one; with a deadline it is
    // ended at the deadline, or as soon as the application is gone.
    [[nodiscard]] CommandResult runThroughKeeper(const QString &path, const QStringList &args,
        std::optional<std::chrono::milliseconds> deadline = std::nullopt, int runLockFd = -1) const;

    // Runtime and installer location (RuntimeLocation.cpp).
    [[nodiscard]] PathOrError ensureRuntimeNode() const;
    [[nodiscard]] QString resolveInstallScript() const;

    // One live check: runs the patch's doctor and turns its report into a verdict
    // (LiveVerification.cpp).
    [[nodiscard]] LiveVerdict probeLiveVerdict() const;

private:
    std::shared_ptr<const Platform> m_platform;
};
