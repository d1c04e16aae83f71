// SPDX-License-Identifier: MIT
#include "Verdict.h"
#include "Texts.h"

// Only confirmed and notInjected put the entry count between a prefix and a suffix: confirmed with
// 3 entries gives liveConfirmedPrefix + "3" + liveConfirmedSuffix.
QString statusText(const LiveVerdict &verdict)
{
    switch (verdict.kind) {
    case Verdict::off:
        return Texts::off;
    case Verdict::waiting:
        return Texts::onWaiting;
    case Verdict::confirmed:
        return Texts::liveConfirmedPrefix + QString::number(verdict.entries)
            + Texts::liveConfirmedSuffix;
    case Verdict::notReachable:
        return Texts::liveUnreachable;
    case Verdict::notInjected:
        return Texts::liveNotInjectedPrefix + QString::number(verdict.entries)
            + Texts::liveNotInjectedSuffix;
    case Verdict::unreadable:
        return Texts::liveUnreadable;
    case Verdict::noRuntime:
        return Texts::liveNoRuntime;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // then reads as waiting.
    return Texts::onWaiting;
}

// The names are fixed literals, not taken from Texts.
QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::off:
        return QStringLiteral("off");
    case Verdict::waiting:
        return QStringLiteral("waiting");
    case Verdict::confirmed:
        return QStringLiteral("confirmed");
    case Verdict::notReachable:
        return QStringLiteral("notReachable");
    case Verdict::notInjected:
        return QStringLiteral("notInjected");
    case Verdict::unreadable:
        return QStringLiteral("unreadable");
    case Verdict::noRuntime:
        return QStringLiteral("noRuntime");
    }
    // As in statusText, a value outside the enumerators is named waiting.
    return QStringLiteral("waiting");
}
