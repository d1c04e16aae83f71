// SPDX-License-Identifier: MIT
#pragma once

// The edits of the user configuration, between the two files that make them: UserConfig.cpp
// makes one at a time under both locks, ConfigEditQueue.cpp keeps in order the edits that could
// not be made at once. Everyone else edits through PatchHome.

#include "ConfigFile.h"
#include "PatchHome.h"

#include <functional>
#include <optional>
#include <vector>

namespace ConfigEdits {

using Edit = std::function<void(QJsonObject &)>;

// One read-edit-write, by a caller that holds ConfigFiles::editMutex(). With Wait::no it gives
// up at once when another process holds the folder's lock, and says so in heldElsewhere.
[[nodiscard]] std::optional<PatchError> editInTurn(const PatchHome &home, const Edit &edit,
    ConfigFiles::EditLock::Wait wait, bool *heldElsewhere = nullptr);

// The edits queued for the configuration file at path, in their order.
[[nodiscard]] std::vector<Edit> queuedFor(const QString &path);

} // namespace ConfigEdits
