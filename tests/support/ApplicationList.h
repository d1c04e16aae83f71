// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QString>

// One running application as the environment check sees it. Either text may be empty. The
// identifier is what names the application itself: its bundle identifier on macOS, its
// executable's own name (without the folders it lies in) on Linux.
struct RunningApplication
{
    QString name;
    QString identifier;
};

// Offers the applications of a ready list to the matcher, in order, until it accepts one, as the
// platform offers the applications running now. Returns whether it did.
inline bool findRunningApplicationIn(
    const QList<RunningApplication> &applications, const RunningApplicationMatcher &matches)
{
    for (const RunningApplication &application : applications) {
        if (matches(application.name, [&application] { return application.identifier; }))
            return true;
    }
    return false;
}
