// SPDX-License-Identifier: MIT
#include "Places.h"

#include <QDir>

namespace Places {

// Corvella.app/Contents/MacOS/corvella -> Corvella.app/Contents/Resources
QString resourcesBesideExecutable(const QString &executableDirectory)
{
    return QDir::cleanPath(executableDirectory + QStringLiteral("/../Resources"));
}

// In the bundle, beside the executable.
QByteArray keeperBesideExecutable(const QByteArray &executableDirectory)
{
    return executableDirectory + "/corvella-keeper";
}

QStringList fontDirectoriesFor(const QString &home)
{
    // Without a home only the machine's folder: nothing is looked for below "/" itself.
    if (!home.startsWith(u'/'))
        return { QStringLiteral("/Library/Fonts") };
    return { home + QStringLiteral("/Library/Fonts"), QStringLiteral("/Library/Fonts") };
}

QStringList fontRootsWithFamilyFolders()
{
    return {};
}

QStringList systemNodeCandidates()
{
    return { QStringLiteral("/opt/homebrew/bin/node"), QStringLiteral("/usr/local/bin/node") };
}

} // namespace Places
