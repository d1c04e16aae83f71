// SPDX-License-Identifier: MIT
// Doctor output, as the runner hands it over, must always give one of the four verdicts a report
// can give, with a count that fits it, and its status line one of the live messages.
#include "CommandRunner.h"
#include "LiveVerification.h"
#include "Texts.h"

#include <QRegularExpression>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const LiveVerdict verdict = doctorVerdict(decodeCommandOutput(bytes));
    switch (verdict.kind) {
    case Verdict::confirmed:
        if (verdict.entries < 1)
            std::abort();
        break;
    case Verdict::notInjected:
        break;
    case Verdict::notReachable:
    case Verdict::unreadable:
        if (verdict.entries != 0)
            std::abort();
        break;
    default:
        std::abort();
    }
    const QString message = statusText(verdict);

    static const QRegularExpression notInjected(QLatin1String("^")
        + QRegularExpression::escape(Texts::liveNotInjectedPrefix)
        + QLatin1String("(0|-?[1-9][0-9]*)")
        + QRegularExpression::escape(Texts::liveNotInjectedSuffix) + QLatin1String("$"));
    static const QRegularExpression confirmed(QLatin1String("^")
        + QRegularExpression::escape(Texts::liveConfirmedPrefix) + QLatin1String("[1-9][0-9]*")
        + QRegularExpression::escape(Texts::liveConfirmedSuffix) + QLatin1String("$"));

    const bool known = message == Texts::liveUnreadable || message == Texts::liveUnreachable
        || notInjected.match(message).hasMatch() || confirmed.match(message).hasMatch();
    if (!known)
        std::abort();
    return 0;
}
