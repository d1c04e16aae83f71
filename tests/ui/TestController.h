// SPDX-License-Identifier: MIT
#pragma once

#include "PatchController.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class TestPlatform;

// The controller the view's tests drive: a real PatchController over a throwaway platform, whose
// state a test sets directly and whose two actions are recorded instead of performed. Nothing but
// the test changes its state: the throwaway platform's refresh timer never ticks, so the tick
// never puts that platform's state back over the test's. By default an action changes
// nothing, as with a controller whose run has not finished yet; with appliesPresets set,
// applyPresets assigns the presets as the controller does before it writes them.
class TestController : public PatchController
{
    Q_OBJECT
    QML_ELEMENT
    // Every call of an action, in order, as [name, arguments...].
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(bool appliesPresets READ appliesPresets WRITE setAppliesPresets NOTIFY
            appliesPresetsChanged)

public:
    explicit TestController(QObject *parent = nullptr);
    ~TestController() override;

    [[nodiscard]] QVariantList calls() const { return m_calls; }
    [[nodiscard]] bool appliesPresets() const { return m_appliesPresets; }
    void setAppliesPresets(bool applies);

    // The state, as the controller's own work would assign it.
    Q_INVOKABLE void setIsEnabled(bool value) { PatchController::setIsEnabled(value); }
    Q_INVOKABLE void setIsBusy(bool value) { PatchController::setIsBusy(value); }
    Q_INVOKABLE void setStatusMessage(const QString &value)
    {
        PatchController::setStatusMessage(value);
    }
    Q_INVOKABLE void setAntigravityRunning(bool value)
    {
        PatchController::setAntigravityRunning(value);
    }
    Q_INVOKABLE void setHasFonts(bool value) { PatchController::setHasFonts(value); }
    Q_INVOKABLE void setDayPreset(Presets::DayPreset value)
    {
        PatchController::setDayPreset(value);
    }
    Q_INVOKABLE void setNightPreset(Presets::NightPreset value)
    {
        PatchController::setNightPreset(value);
    }
    // Null or empty: absent.
    Q_INVOKABLE void setErrorText(const QString &value) { PatchController::setErrorText(value); }

    void toggleEnabled(bool on) override;
    void applyPresets(Presets::DayPreset day, Presets::NightPreset night) override;

signals:
    void callsChanged();
    void appliesPresetsChanged();

private:
    TestController(std::unique_ptr<TestPlatform> world, QObject *parent);

    std::unique_ptr<TestPlatform> m_world;
    QVariantList m_calls;
    bool m_appliesPresets = false;
};
