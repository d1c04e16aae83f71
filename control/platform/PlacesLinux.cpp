// SPDX-License-Identifier: MIT
#include "Places.h"
#include "Platform.h"

#include <QDir>
#include <QFile>

namespace {

QStringList systemFontRoots()
{
    return { QStringLiteral("/usr/local/share/fonts"), QStringLiteral("/usr/share/fonts") };
}

} // namespace

namespace Places {

// bin/corvella -> share/corvella, as installed and as laid out in the build tree.
QString resourcesBesideExecutable(const QString &executableDirectory)
{
    return QDir::cleanPath(executableDirectory + QStringLiteral("/../share/corvella"));
}

QByteArray keeperBesideExecutable(const QByteArray &executableDirectory)
{
    // bin/corvella -> libexec/corvella-keeper: the folder beside the executable's own.
    const qsizetype slash = executableDirectory.lastIndexOf('/');
    const QByteArray prefix = slash <= 0 ? QByteArray() : executableDirectory.first(slash);
    return prefix + "/libexec/corvella-keeper";
}

QStringList fontDirectoriesFor(const QString &home)
{
    return linuxFontDirectories(
        home, QFile::decodeName(qgetenv("XDG_DATA_HOME")), systemFontRoots());
}

// Debian and most others keep a family in a folder of its own below a folder per format.
QStringList fontRootsWithFamilyFolders()
{
    return systemFontRoots();
}

QStringList systemNodeCandidates()
{
    return { QStringLiteral("/opt/homebrew/bin/node"), QStringLiteral("/usr/local/bin/node"),
        QStringLiteral("/usr/bin/node") }; // the last where Debian puts it
}

} // namespace Places
