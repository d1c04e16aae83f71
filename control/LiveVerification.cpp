// SPDX-License-Identifier: MIT
// Live verification: asking the patch's doctor whether it has really taken hold.
#include "LiveVerification.h"
#include "Background.h"
#include "PatchController.h"
#include "PatchNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>

namespace {

// A whole number within the 64-bit range, else 0. Range and wholeness are tested before any
// conversion: converting 1e20 to an integer type is undefined.
qint64 wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double d = value.toDouble();
    constexpr double lowest = -9223372036854775808.0; // -2^63, exact as a double
    if (!std::isfinite(d) || std::trunc(d) != d || d < lowest || d >= -lowest)
        return 0;
    return static_cast<qint64>(d);
}

} // namespace

LiveVerdict doctorVerdict(const QString &output)
{
    const qsizetype brace = output.indexOf(u'{');
    if (brace < 0)
        return { Verdict::unreadable };
    const QJsonDocument report = QJsonDocument::fromJson(QStringView(output).mid(brace).toUtf8());
    if (!report.isObject())
        return { Verdict::unreadable };
    const QJsonValue liveWindowValue = report.object().value(QLatin1String("liveWindow"));
    if (!liveWindowValue.isObject())
        return { Verdict::unreadable };
    const QJsonObject liveWindow = liveWindowValue.toObject();
    if (!isTrue(liveWindow.value(QLatin1String("reachable"))))
        return { Verdict::notReachable };

    const QJsonObject state = liveWindow.value(QLatin1String("state")).toObject();
    const qint64 count = wholeNumber(state.value(QLatin1String("dictCount")));
    if (isTrue(state.value(QLatin1String("hasStyle"))) && count >= 1)
        return { Verdict::confirmed, count };
    return { Verdict::notInjected, count };
}

LiveVerdict PatchHome::probeLiveVerdict() const
{
    const PathOrError runtime = ensureRuntimeNode();
    if (!runtime.ok())
        return { Verdict::noRuntime };
    // The patch home's own script comes first, but only as a regular file: anything else there
    // is resolved as if nothing were. Without a script to run there is no report to read.
    const QString fallbackScript = targetDir() + PatchNames::installScriptSuffix;
    const QString script
        = PatchFiles::isRegularFile(fallbackScript) ? fallbackScript : resolveInstallScript();
    if (script.isEmpty())
        return { Verdict::unreadable };
    // The exit status says nothing here: the report alone is judged. A doctor that is still
    // running at its deadline has told us nothing we can trust, whatever it printed.
    const CommandResult result = runThroughKeeper(runtime.path,
        { PatchNames::nodeWarningFlag, script, QStringLiteral("doctor") },
        platform().liveCheckDeadline);
    if (result.timedOut)
        return { Verdict::unreadable };
    return doctorVerdict(result.output);
}

void PatchController::verifyLiveInBackground()
{
    if (!m_antigravityRunning) {
        if (m_isEnabled)
            showVerdict({ Verdict::waiting });
        return;
    }
    // A doctor that hangs must not pile up processes tick after tick: while one check is still
    // out, no other starts. The last check to finish sets the status.
    if (m_shared->liveCheckInFlight.exchange(true))
        return;
    auto check = [weak = std::weak_ptr(m_shared)] {
        const std::shared_ptr<ControllerShared> shared = weak.lock();
        if (!shared)
            return;
        if (!shared->attached()) {
            shared->liveCheckInFlight.store(false);
            return;
        }
        const LiveVerdict verdict = shared->home->probeLiveVerdict();
        shared->liveCheckInFlight.store(false);
        shared->deliver(
            [verdict](PatchController &controller) { controller.deliverLiveVerdict(verdict); });
    };
    // A check that cannot start leaves the status as it is; the next tick tries again.
    if (startBackgroundWork(m_home->platform(), WorkClass::utility, std::move(check)))
        m_shared->liveCheckInFlight.store(false);
}

void PatchController::deliverLiveVerdict(const LiveVerdict &verdict)
{
    // A late verdict never overwrites the state of a patch switched off, nor a run's progress.
    if (!m_isEnabled)
        return;
    if (m_isBusy)
        return;
    showVerdict(verdict);
    emit liveVerdictArrived(verdict);
}
