// SPDX-License-Identifier: MIT
#pragma once

#include "PatchHome.h"
#include "Presets.h"
#include "RunLock.h"
#include "Verdict.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

// The two presets the window picks, by the names the rest of the code uses.
using Presets::DayPreset;
using Presets::NightPreset;

struct ControllerShared;

// The one non-visual object behind a window: holds everything the window shows as observable
// properties, keeps it current and carries the window's two actions. Every property notifies on
// every assignment, changed or not: the window re-reads the controller at least twice a tick.
class PatchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged FINAL)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged FINAL)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged FINAL)
    Q_PROPERTY(
        bool antigravityRunning READ antigravityRunning NOTIFY antigravityRunningChanged FINAL)
    Q_PROPERTY(bool hasFonts READ hasFonts NOTIFY hasFontsChanged FINAL)
    Q_PROPERTY(Presets::DayPreset dayPreset READ dayPreset NOTIFY dayPresetChanged FINAL)
    Q_PROPERTY(Presets::NightPreset nightPreset READ nightPreset NOTIFY nightPresetChanged FINAL)
    // Null while absent.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    // The pickers' options, each a map of "value" (the case), "id" and "label", in case order.
    Q_PROPERTY(QVariantList dayPresetOptions READ dayPresetOptions CONSTANT FINAL)
    Q_PROPERTY(QVariantList nightPresetOptions READ nightPresetOptions CONSTANT FINAL)

public:
    // The controller of this machine, as a window creates it.
    explicit PatchController(QObject *parent = nullptr);
    // A controller over the given platform description.
    explicit PatchController(std::shared_ptr<const Platform> platform, QObject *parent = nullptr);
    ~PatchController() override;

    // The platform that newly created windows' controllers use. Only a program embedding the
    // window over another platform (the demo) changes it, before it loads the window.
    static void setDefaultPlatform(std::shared_ptr<const Platform> platform);

    [[nodiscard]] bool isEnabled() const { return m_isEnabled; }
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] QString statusMessage() const { return m_statusMessage; }
    // The verdict the status line states: a live check's while it shows one, else waiting with
    // the patch on and off with it off (the lines of a run's progress included).
    [[nodiscard]] LiveVerdict liveVerdict() const { return m_liveVerdict; }
    // Whether the status line waits for a verdict still to come: the first look at construction,
    // and the check a refresh starts while the editor runs, until it is back. liveVerdict says
    // waiting meanwhile.
    [[nodiscard]] bool verdictPending() const { return m_verdictPending; }
    [[nodiscard]] bool antigravityRunning() const { return m_antigravityRunning; }
    [[nodiscard]] bool hasFonts() const { return m_hasFonts; }
    [[nodiscard]] DayPreset dayPreset() const { return m_dayPreset; }
    [[nodiscard]] NightPreset nightPreset() const { return m_nightPreset; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] QVariantList dayPresetOptions() const;
    [[nodiscard]] QVariantList nightPresetOptions() const;

    [[nodiscard]] const PatchHome &home() const { return *m_home; }
    // The service manager's answer at the last refresh: whether the patch's agent was loaded.
    // isEnabled is it and the configuration's wish together.
    [[nodiscard]] bool agentLoaded() const { return m_agentLoaded; }

    // The window's two actions. Virtual only so that the window's tests can record the calls of
    // a controller that is otherwise real.
    // Switches the patch on or off in the background (EnableFlow.cpp).
    Q_INVOKABLE virtual void toggleEnabled(bool on);
    // Shows and stores the chosen presets (UserConfig.cpp).
    Q_INVOKABLE virtual void applyPresets(Presets::DayPreset day, Presets::NightPreset night);

    // Re-derives the whole state from the configuration file and the service manager
    // (RefreshCycle.cpp). Runs at construction and after every enable or disable run.
    void refreshState();

    // Whether a switch whose run finds another run under way waits for it and then runs
    // (corvellactl's on and off), rather than showing that run instead (the window's switch).
    void setWaitsForRunsElsewhere(bool waits) { m_waitsForRunsElsewhere = waits; }

signals:
    void isEnabledChanged();
    void isBusyChanged();
    void statusMessageChanged();
    void antigravityRunningChanged();
    void hasFontsChanged();
    void dayPresetChanged();
    void nightPresetChanged();
    void errorTextChanged();

    // Events for observers beyond the window (notices, the command-line companion); the window
    // reads the properties only.
    // A live check's verdict has become the status line.
    void liveVerdictArrived(const LiveVerdict &verdict);
    // An enable or disable run has ended and its outcome has been applied; errorText is empty
    // when it succeeded.
    void runFinished(bool on, const QString &errorText);
    // A switch asked for while another run is under way waits for it (setWaitsForRunsElsewhere);
    // enabling says which kind that run is.
    void waitingForRunElsewhere(bool enabling);

protected:
    // Every assignment of an observable property goes through these, and notifies.
    void setIsEnabled(bool value);
    void setIsBusy(bool value);
    // A status line that states no verdict of its own, such as a run's progress: the verdict is
    // waiting with the patch on, off with it off.
    void setStatusMessage(const QString &value);
    void setAntigravityRunning(bool value);
    void setHasFonts(bool value);
    void setDayPreset(DayPreset value);
    void setNightPreset(NightPreset value);
    void setErrorText(const QString &value);

private:
    friend struct ControllerShared;

    void tick();
    void checkEnvironmentOnly();
    void verifyLiveInBackground();
    void deliverLiveVerdict(const LiveVerdict &verdict);
    // The status line states the verdict, in statusText's words.
    void showVerdict(const LiveVerdict &verdict);
    // Every status line is set through here, with the verdict it states, and notifies.
    void setStatus(const QString &line, const LiveVerdict &verdict, bool pending);
    void finishRun(bool on, const std::optional<PatchError> &failure);

    // Following what other windows and processes change (ExternalChanges.cpp): the
    // configuration, the agent's property list and the run exclusion are watched, and a run under
    // way elsewhere is shown as running until it has ended.
    struct Observed
    {
        bool configured = false;
        std::optional<DayPreset> day;
        std::optional<NightPreset> night;
        bool agentLoaded = false;
    };
    [[nodiscard]] Observed observe() const;
    void applyObserved(const Observed &observed);
    void watchForChanges();
    void armWatches();
    void followChanges();
    void followRunElsewhere(RunKind kind);

    bool m_isEnabled = false;
    bool m_isBusy = false;
    QString m_statusMessage;
    LiveVerdict m_liveVerdict;
    bool m_verdictPending = false;
    bool m_antigravityRunning = false;
    bool m_hasFonts = false;
    DayPreset m_dayPreset = DayPreset::highContrast;
    NightPreset m_nightPreset = NightPreset::onyx;
    QString m_errorText;
    bool m_agentLoaded = false;

    std::shared_ptr<PatchHome> m_home;
    std::shared_ptr<ControllerShared> m_shared;
    QTimer *m_timer = nullptr;

    bool m_waitsForRunsElsewhere = false;
    // A run of this controller's own is under way (isBusy also covers one elsewhere).
    bool m_ownRun = false;
    // A run of another controller's or process's is shown as under way.
    bool m_followingRunElsewhere = false;
    QFileSystemWatcher *m_watcher = nullptr;
    // Gathers a burst of changes into one look.
    QTimer *m_settle = nullptr;
    // Looks at the run exclusion while a run elsewhere is shown: a holder that dies frees it
    // without a change any watcher sees.
    QTimer *m_runLook = nullptr;
};
