#pragma once

#include "CommandRunner.h"
#include "PatchError.h"
#include "platform/Platform.h"

#include <QJsonObject>

#include <functional>
#include <memory>

// The patch home on disk and everything the controller does in it: the user configuration,
// the runtime and the install script, and the commands run there. It holds no state of its own
// beyond the platform description, so the GUI thread and background work may use it at once;
// the process-wide locks inside keep concurrent writers from tripping over each other.
class PatchHome
{
public:
    explicit PatchHome(std::shared_ptr<const Platform> platform);

    [[nodiscard]] const Platform &platform() const { return *m_platform; }

    // Recomputed at every use: the home directory may change under us.
    [[nodiscard]] QString homeDirectory() const;
    [[nodiscard]] QString targetDir() const;
    [[nodiscard]] QString plistPath() const;
    [[nodiscard]] QString resourcesDirectory() const;

    // User configuration file (UserConfig.cpp).
    [[nodiscard]] QJsonObject readUserConfig() const;
    void updateUserConfig(const std::function<void(QJsonObject &)> &edit) const;

    // Command runner (CommandRunner.cpp), logging to the platform's log file.
    [[nodiscard]] CommandResult runCommand(const QString &path, const QStringList &args) const;

    // Runtime and installer location (RuntimeLocation.cpp).
    [[nodiscard]] PathOrError ensureRuntimeNode() const;
    [[nodiscard]] QString resolveInstallScript() const;

    // One live check: runs the patch's doctor and turns its report into a status message
    // (LiveVerification.cpp).
    [[nodiscard]] QString probeLiveStatusMessage() const;

private:
    std::shared_ptr<const Platform> m_platform;
};
