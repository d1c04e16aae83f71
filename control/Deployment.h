// SPDX-License-Identifier: MIT
#pragma once
// The patch the application carries, deployed into the patch home as a whole or not at all.

#include <QByteArray>
#include <QString>

#include <optional>

// A patch's manifest read whole; missing, unreadable or not a regular file counts as absent. The
// manifest is the only measure of change between the carried and the deployed patch.
[[nodiscard]] std::optional<QByteArray> readManifest(const QString &patchDirectory);

// Replaces the deployed patch with a complete copy of the carried one, or leaves it as it was.
// A carried patch that is a link to a folder is copied like that folder. The caller serialises
// deployments in this process.
void deployPatch(const QString &resourcePatch, const QString &patchHome, const QString &deployed);
