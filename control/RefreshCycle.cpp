// SPDX-License-Identifier: MIT
// Controller state, construction and the refresh cycle.
#include "Background.h"
#include "LiveVerification.h"
#include "PatchController.h"
#include "Texts.h"

#include <QFileInfo>
#include <QJsonValue>

namespace {

std::shared_ptr<const Platform> &defaultPlatform()
{
    static std::shared_ptr<const Platform> platform;
    return platform;
}

template<typename Preset> QVariantList optionsOf()
{
    QVariantList options;
    for (Preset preset : Presets::allCases<Preset>()) {
        options.append(QVariantMap { { QStringLiteral("value"), static_cast<int>(preset) },
            { QStringLiteral("id"), Presets::id(preset) },
            { QStringLiteral("label"), Presets::label(preset) } });
    }
    return options;
}

// "enabled" counts when it is a JSON boolean, or the number 1 or 0.
template<typename Preset> std::optional<Preset> presetIn(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return Presets::fromRawValue<Preset>(value.toString());
}

} // namespace

void PatchController::setDefaultPlatform(std::shared_ptr<const Platform> platform)
{
    defaultPlatform() = std::move(platform);
}

PatchController::PatchController(QObject *parent)
    : PatchController(defaultPlatform() ? defaultPlatform() : Platform::system(), parent)
{ }

PatchController::PatchController(std::shared_ptr<const Platform> platform, QObject *parent)
    : QObject(parent)
{
    setIsEnabled(false);
    setIsBusy(false);
    setStatusMessage(Texts::checking);
    setAntigravityRunning(false);
    setHasFonts(false);
    setDayPreset(DayPreset::highContrast);
    setNightPreset(NightPreset::onyx);
    setErrorText(QString());

    m_home = std::make_shared<PatchHome>(std::move(platform));
    m_shared = std::make_shared<ControllerShared>(this, m_home);

    refreshState();

    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(m_home->platform().refreshInterval);
    connect(m_timer, &QTimer::timeout, this, &PatchController::tick);
    m_timer->start();
}

PatchController::~PatchController()
{
    m_timer->stop();
    // From here on no background result reaches this object; work still running keeps the
    // shared part alive and finishes on its own.
    m_shared->detach();
}

QVariantList PatchController::dayPresetOptions() const
{
    return optionsOf<DayPreset>();
}

QVariantList PatchController::nightPresetOptions() const
{
    return optionsOf<NightPreset>();
}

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

// Every assignment notifies, changed or not.
void PatchController::setIsEnabled(bool value)
{
    m_isEnabled = value;
    emit isEnabledChanged();
}

void PatchController::setIsBusy(bool value)
{
    m_isBusy = value;
    emit isBusyChanged();
}

void PatchController::setStatusMessage(const QString &value)
{
    m_statusMessage = value;
    emit statusMessageChanged();
}

void PatchController::setAntigravityRunning(bool value)
{
    m_antigravityRunning = value;
    emit antigravityRunningChanged();
}

void PatchController::setHasFonts(bool value)
{
    m_hasFonts = value;
    emit hasFontsChanged();
}

void PatchController::setDayPreset(DayPreset value)
{
    m_dayPreset = value;
    if (m_shared)
        m_shared->dayPreset.store(value);
    emit dayPresetChanged();
}

void PatchController::setNightPreset(NightPreset value)
{
    m_nightPreset = value;
    if (m_shared)
        m_shared->nightPreset.store(value);
    emit nightPresetChanged();
}

void PatchController::setErrorText(const QString &value)
{
    m_errorText = value;
    emit errorTextChanged();
}
