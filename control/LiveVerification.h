// SPDX-License-Identifier: MIT
#pragma once

#include "ConfigText.h" // isTrue, which reads the report's flags as the configuration's

#include <QJsonValue>
#include <QString>

// The status message for the output of one doctor run: the report runs from the output's first
// "{" to its end. Always one of the five live messages.
[[nodiscard]] QString doctorStatusMessage(const QString &output);

