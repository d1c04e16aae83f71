// SPDX-License-Identifier: MIT
// Environment detection: is the editor running, are the recommended fonts installed.
#include "PatchController.h"
#include "posix/Descriptors.h"

#include <QFile>

#include <algorithm>

namespace {

bool isAntigravity(const QString &name, const IdentifierLookup &identifier)
{
    // Case folding, not a locale's case mapping: a Turkish locale would turn "i" into "İ".
    if (!name.contains(QLatin1String("Antigravity"), Qt::CaseInsensitive))
        return false;
    // Our own processes never count, whatever they are called. The identifier names the
    // application itself (a bundle identifier; on Linux the executable's own name), never the
    // folders it lies in.
    return !identifier().contains(QLatin1String("corvella"));
}

bool isRecommendedFont(const QString &entryName)
{
    return entryName.contains(QLatin1String("Sarasa"), Qt::CaseInsensitive)
        || entryName.contains(QLatin1String("Anthropic"), Qt::CaseInsensitive)
        || entryName.contains(QStringLiteral("更纱"));
}

// One level only; every kind of entry counts. A directory that cannot be read holds nothing.
bool directoryHoldsRecommendedFont(const QString &directory)
{
    bool found = false;
    Posix::forEachEntry(
        QFile::encodeName(directory).constData(), [&found](int, const dirent &entry) {
            found = isRecommendedFont(QFile::decodeName(entry.d_name));
            return !found;
        });
    return found;
}

} // namespace

void PatchController::checkEnvironmentOnly()
{
    const Platform &platform = m_home->platform();

    // The first match ends the search.
    setAntigravityRunning(platform.findRunningApplication(isAntigravity));

    // In order, up to the first match: a root's family folders are listed only when the search
    // gets to them, so the system's folders are not opened when the user's hold a match.
    const auto holdsRecommendedFont = [&platform](const QString &directory) {
        if (directoryHoldsRecommendedFont(directory))
            return true;
        if (!platform.fontRootsWithFamilyFolders.contains(directory))
            return false;
        const QStringList folders = fontFamilyFoldersOf(directory);
        return std::any_of(folders.cbegin(), folders.cend(), directoryHoldsRecommendedFont);
    };
    const QStringList directories = platform.fontDirectories(m_home->homeDirectory());
    setHasFonts(std::any_of(directories.cbegin(), directories.cend(), holdsRecommendedFont));
}
