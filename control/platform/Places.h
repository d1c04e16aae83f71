// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where this system keeps what the application needs: declared once here, answered by the
// system's own file (PlacesLinux.cpp, PlacesMac.cpp).
namespace Places {

// Where the application's resources (the carried patch and runtime) lie relative to the folder
// of its executable, whether or not anything is there.
[[nodiscard]] QString resourcesBesideExecutable(const QString &executableDirectory);
// Where the keeper lies relative to the folder of the executable, both as the system names them
// (bytes: a folder whose name is not UTF-8 is still a folder).
[[nodiscard]] QByteArray keeperBesideExecutable(const QByteArray &executableDirectory);
// The folders fonts are installed in, the user's first; empty home: the system's only.
[[nodiscard]] QStringList fontDirectoriesFor(const QString &home);
// Those of the font folders that keep each family in a folder of its own.
[[nodiscard]] QStringList fontRootsWithFamilyFolders();
// The system's own Node.js runtimes, in the order they are tried.
[[nodiscard]] QStringList systemNodeCandidates();

} // namespace Places
