#pragma once

#include <QString>

// The status message for the output of one doctor run: the report runs from the output's first
// "{" to its end. Always one of the five live messages.
[[nodiscard]] QString doctorStatusMessage(const QString &output);
