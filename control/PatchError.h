// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <optional>

// A failure as a value: only the description ever reaches the user.
struct PatchError
{
    QString description;
};

// A path, or the reason there is none.
struct PathOrError
{
    QString path;
    std::optional<PatchError> error;

    [[nodiscard]] bool ok() const { return !error.has_value(); }
};
