// SPDX-License-Identifier: MIT
#pragma once

#include "ConfigText.h" // isTrue, which reads the report's flags as the configuration's
#include "Verdict.h"

#include <QJsonValue>
#include <QString>

// The verdict of one doctor run's output: the report runs from the output's first "{" to its
// end. Always unreadable, notReachable, notInjected or confirmed.
[[nodiscard]] LiveVerdict doctorVerdict(const QString &output);
