// SPDX-License-Identifier: MIT
// The refresh cycle: the tick, and the whole state derived again after a run.
#include "Background.h"
#include "LiveVerification.h"
#include "PatchController.h"
#include "PatchNames.h"
#include "Texts.h"

#include <QFileInfo>
#include <QJsonValue>

namespace {

// The preset a configuration value names by its raw value, if it names one.
template<typename Preset> std::optional<Preset> presetIn(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return Presets::fromRawValue<Preset>(value.toString());
}

} // namespace

void PatchController::tick()
{
    checkEnvironmentOnly();
    if (!m_isEnabled)
        return;
    if (m_isBusy)
        return;
    verifyLiveInBackground();
}

PatchController::Observed PatchController::observe() const
{
    Observed observed;
    const QJsonObject config = m_home->readUserConfig();
    observed.configured = isTrue(config.value(QLatin1String("enabled")));
    observed.day = presetIn<DayPreset>(config.value(QLatin1String("preset")));
    observed.night = presetIn<NightPreset>(config.value(QLatin1String("darkPreset")));

    // The service manager is asked only when the agent's property list is there at all. The
    // window waits for its answer, so a query past its deadline is ended and counts as not
    // loaded, like any other failure.
    if (QFileInfo::exists(m_home->plistPath())) {
        const Platform &platform = m_home->platform();
        const QString serviceTarget = QStringLiteral("gui/") + QString::number(platform.userId)
            + u'/' + PatchNames::serviceLabel;
        observed.agentLoaded
            = ::runInThisProcess(platform.launchctlPath, { QStringLiteral("print"), serviceTarget },
                  platform.logFilePath, platform.serviceQueryDeadline)
                  .exitCode
            == 0;
    }
    return observed;
}

void PatchController::refreshState()
{
    checkEnvironmentOnly();
    applyObserved(observe());
}

void PatchController::applyObserved(const Observed &observed)
{
    if (observed.day)
        setDayPreset(*observed.day);
    if (observed.night)
        setNightPreset(*observed.night);

    m_agentLoaded = observed.agentLoaded;
    setIsEnabled(observed.agentLoaded && observed.configured);

    if (m_isEnabled && m_antigravityRunning) {
        setStatus(Texts::onVerifying, { Verdict::waiting }, true);
        verifyLiveInBackground();
    } else if (m_isEnabled) {
        showVerdict({ Verdict::waiting });
    } else {
        showVerdict({ Verdict::off });
    }
}
