// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonValue>
#include <QString>

// The status message for the output of one doctor run: the report runs from the output's first
// "{" to its end. Always one of the five live messages.
[[nodiscard]] QString doctorStatusMessage(const QString &output);

// Whether a flag in the patch's JSON (the configuration's "enabled", the report's "reachable" and
// "hasStyle") is set: JSON true, or the number 1.
[[nodiscard]] bool isTrue(const QJsonValue &value);
