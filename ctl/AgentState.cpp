// SPDX-License-Identifier: MIT
#include "AgentState.h"

#include "CommandRunner.h"
#include "PatchHome.h"
#include "PatchNames.h"

#include <QFileInfo>

bool isAgentLoaded(const PatchHome &home)
{
    // Without the agent's property list in the home, the agent counts as not loaded and the
    // service manager is not asked.
    if (!QFileInfo::exists(home.plistPath()))
        return false;
    const Platform &platform = home.platform();
    const QString serviceTarget = QStringLiteral("gui/") + QString::number(platform.userId) + u'/'
        + PatchNames::serviceLabel;
    // Any non-zero end counts as not loaded, including a launch failure (-1) or a deadline kill,
    // where the signal number is the status.
    return ::runCommand(platform.launchctlPath, { QStringLiteral("print"), serviceTarget },
               platform.logFilePath, platform.serviceQueryDeadline)
               .exitCode
        == 0;
}
