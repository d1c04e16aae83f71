// SPDX-License-Identifier: MIT
#pragma once
// A live verdict as a failed comparison shows it: "{notInjected, 12}".

#include "Verdict.h"

#include <QString>
#include <QtGlobal>

inline char *toString(const LiveVerdict &verdict)
{
    return qstrdup(QStringLiteral("{%1, %2}")
                       .arg(verdictName(verdict.kind))
                       .arg(verdict.entries)
                       .toUtf8()
                       .constData());
}
