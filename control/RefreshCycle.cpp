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

void PatchController::refreshState()
{
    checkEnvironmentOnly();

    const QJsonObject config = m_home->readUserConfig();
    const bool configured = isTrue(config.value(QLatin1String("enabled")));
    if (auto day = presetIn<DayPreset>(config.value(QLatin1String("preset"))))
        setDayPreset(*day);
    if (auto night = presetIn<NightPreset>(config.value(QLatin1String("darkPreset"))))
        setNightPreset(*night);

    // The service manager is asked only when the agent's property list is there at all. The
    // window waits for its answer, so a query past its deadline is ended and counts as not
    // loaded, like any other failure.
    bool agentLoaded = false;
    if (QFileInfo::exists(m_home->plistPath())) {
        const Platform &platform = m_home->platform();
        const QString serviceTarget = QStringLiteral("gui/") + QString::number(platform.userId)
            + u'/' + PatchNames::serviceLabel;
        agentLoaded
            = ::runCommand(platform.launchctlPath, { QStringLiteral("print"), serviceTarget },
                  platform.logFilePath, platform.serviceQueryDeadline)
                  .exitCode
            == 0;
    }

    m_agentLoaded = agentLoaded;
    setIsEnabled(agentLoaded && configured);

    if (m_isEnabled && m_antigravityRunning) {
        setStatusMessage(Texts::onVerifying);
        verifyLiveInBackground();
    } else if (m_isEnabled) {
        setStatusMessage(Texts::onWaiting);
    } else {
        setStatusMessage(Texts::off);
    }
}
