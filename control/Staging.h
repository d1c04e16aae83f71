// SPDX-License-Identifier: MIT
#pragma once
// Copies staged beside their final names, for the runtime and the deployed patch: the staging
// names, the clean-up of what interrupted copies left, and the file operations both copies use.

#include "posix/Descriptors.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace Staging {

// Copies are staged beside their final names, under names that no user would choose and that
// say whose they are: ".corvella-staging-node.XXXXXX" in the runtime folder and
// ".corvella-staging-bundled-patch.XXXXXX" in the patch home, the X standing for the six letters
// and digits that mkstemp and mkdtemp put there. Only names of that pattern are ever cleaned up;
// whatever else lies there, "bundled-patch.backup" say, is the user's.
//
// The template for mkstemp or mkdtemp that stages a copy for destination.
[[nodiscard]] QByteArray stagingTemplate(const QByteArray &destination);

// Removes from the folder what earlier copies of finalName left under their staging names, when
// they were cut off by a kill, a crash or a power cut. A copy under way holds its staging
// locked; such an entry (another process's copy) is left to it. Nothing else is touched.
void removeLeftoverStaging(const std::filesystem::path &folder, const QString &finalName);

// An open descriptor, closed on every way out.
using Descriptor = Posix::Descriptor;

// Opens a regular file for reading without ever waiting on another process: a named pipe or a
// device at the path gives ENOENT, as if nothing were there, and a folder EISDIR.
[[nodiscard]] int openRegularFile(const QByteArray &path, bool followLink, int &error);

// Copies everything from in to out, checking every read and write. Returns 0 or the error.
[[nodiscard]] int copyBytes(int in, int out);

} // namespace Staging
