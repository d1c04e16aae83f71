// SPDX-License-Identifier: MIT
#include "Verdict.h"
#include "Texts.h"

Verdict verdictOf(bool enabled, const QString &statusMessage)
{
    if (!enabled)
        return Verdict::off;
    if (statusMessage.startsWith(Texts::liveConfirmedPrefix))
        return Verdict::confirmed;
    if (statusMessage == Texts::liveUnreachable)
        return Verdict::notReachable;
    if (statusMessage.startsWith(Texts::liveNotInjectedPrefix))
        return Verdict::notInjected;
    if (statusMessage == Texts::liveUnreadable)
        return Verdict::unreadable;
    if (statusMessage == Texts::liveNoRuntime)
        return Verdict::noRuntime;
    return Verdict::waiting;
}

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
    return QStringLiteral("waiting");
}
