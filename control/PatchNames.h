// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Where the patch lives and what its service is called: paths relative to the user's home
// directory or to the patch home, and the arguments the patch's scripts are run with.
// Names the patch and its service go by.
namespace PatchNames {

inline const QString serviceLabel = QStringLiteral("com.antigravity.theme");
inline const QString patchHomeSuffix = QStringLiteral("/.gemini/antigravity/theme-patch");
inline const QString plistSuffix
    = QStringLiteral("/Library/LaunchAgents/com.antigravity.theme.plist");
inline const QString userConfigSuffix = QStringLiteral("/user/config.json");
inline const QString userDirSuffix = QStringLiteral("/user");
inline const QString resourcePatchSuffix = QStringLiteral("/patch");
inline const QString runtimeDirSuffix = QStringLiteral("/runtime");
inline const QString runtimeNodeSuffix = QStringLiteral("/runtime/node");
inline const QString deployedPatchSuffix = QStringLiteral("/bundled-patch");
inline const QString installScriptSuffix = QStringLiteral("/install.mjs");
inline const QString manifestSuffix = QStringLiteral("/core/manifest.json");
inline const QString nodeWarningFlag = QStringLiteral("--disable-warning=ExperimentalWarning");

} // namespace PatchNames
