// SPDX-License-Identifier: MIT
// The controller's construction, its options and the setters every property change goes through.
#include "PatchController.h"
#include "Background.h"
#include "Texts.h"

#include <QTimer>

namespace {

// A function-local static that stays empty until setDefaultPlatform is called. The default
// constructor then falls back to Platform::system().
std::shared_ptr<const Platform> &defaultPlatform()
{
    static std::shared_ptr<const Platform> platform;
    return platform;
}

// One map per case, in declaration order. For DayPreset, the first map is value 0, id
// "high-contrast" and that case's label.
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

} // namespace

void PatchController::setDefaultPlatform(std::shared_ptr<const Platform> platform)
{
    defaultPlatform() = std::move(platform);
}

PatchController::PatchController(QObject *parent)
    : PatchController(defaultPlatform() ? defaultPlatform() : Platform::system(), parent)
{ }

// The setters below run while m_shared is still null, which is why setDayPreset and setNightPreset
// test it before storing. The first status is "checking" with verdict off and pending true, until
// the first refresh's verdict arrives.
PatchController::PatchController(std::shared_ptr<const Platform> platform, QObject *parent)
    : QObject(parent)
{
    setIsEnabled(false);
    setIsBusy(false);
    setStatus(Texts::checking, { Verdict::off }, true);
    setAntigravityRunning(false);
    setHasFonts(false);
    setDayPreset(DayPreset::highContrast);
    setNightPreset(NightPreset::onyx);
    setErrorText(QString());

    // m_home must exist before refreshState, which derives the state from the configuration file
    // and the service manager.
    m_home = std::make_shared<PatchHome>(std::move(platform));
    m_shared = std::make_shared<ControllerShared>(this, m_home);

    refreshState();

    // The timer is parented to this object. Its interval comes from the platform description, and
    // each timeout calls tick.
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(m_home->platform().refreshInterval);
    connect(m_timer, &QTimer::timeout, this, &PatchController::tick);
    m_timer->start();

    // Starts following changes that other windows and processes make, after the first refresh has
    // set the state.
    watchForChanges();
}

PatchController::~PatchController()
{
    // Stopping the timer first keeps tick from running while the object is being torn down.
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

// This line states no verdict of its own, so the verdict follows m_isEnabled as it stands at the
// call: waiting when the patch is on, off when it is off. It is never pending.
void PatchController::setStatusMessage(const QString &value)
{
    setStatus(value, { m_isEnabled ? Verdict::waiting : Verdict::off }, false);
}

void PatchController::showVerdict(const LiveVerdict &verdict)
{
    // The line is statusText's wording of the same verdict that is stored alongside it, so the two
    // cannot disagree.
    setStatus(statusText(verdict), verdict, false);
}

// A single statusMessageChanged notification covers the line, the verdict and the pending flag;
// nothing else signals a verdict change.
void PatchController::setStatus(const QString &line, const LiveVerdict &verdict, bool pending)
{
    // Both before the notification: what it tells is read at once (corvellactl's waits).
    m_liveVerdict = verdict;
    m_verdictPending = pending;
    m_statusMessage = line;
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
    // Also stored in the shared part, for background work that holds that part rather than this
    // object.
    if (m_shared)
        m_shared->dayPreset.store(value);
    emit dayPresetChanged();
}

void PatchController::setNightPreset(NightPreset value)
{
    m_nightPreset = value;
    // Same as setDayPreset: stored in the shared part once it exists.
    if (m_shared)
        m_shared->nightPreset.store(value);
    emit nightPresetChanged();
}

void PatchController::setErrorText(const QString &value)
{
    m_errorText = value;
    emit errorTextChanged();
}
