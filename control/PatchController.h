// SPDX-License-Identifier: MIT
#pragma once

#include "PatchHome.h"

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

// The theme presets of the patch. Each case has a raw value (stored in the user configuration
// file, also its id) and a Chinese label (shown, never stored). Declaration order is the order
// of the pickers.
namespace Presets {
Q_NAMESPACE
// The cases by name in QML (Presets.claudeWarm), and the types of the controller's properties.
QML_ELEMENT

enum class DayPreset { highContrast, claudeWhite, vintageParchment };
Q_ENUM_NS(DayPreset)

enum class NightPreset { onyx, claudeWarm };
Q_ENUM_NS(NightPreset)

template<typename Preset> struct PresetCase
{
    Preset preset;
    const char16_t *rawValue;
    const char16_t *label;
};

template<typename Preset> struct PresetTable;

template<> struct PresetTable<DayPreset>
{
    static constexpr std::array<PresetCase<DayPreset>, 3> cases { {
        { DayPreset::highContrast, u"high-contrast", u"高对比暖白" },
        { DayPreset::claudeWhite, u"claude-desktop", u"Claude 净白" },
        { DayPreset::vintageParchment, u"parchment", u"复古羊皮纸" },
    } };
};

template<> struct PresetTable<NightPreset>
{
    static constexpr std::array<PresetCase<NightPreset>, 2> cases { {
        { NightPreset::onyx, u"onyx", u"官方碳黑" },
        { NightPreset::claudeWarm, u"claude-warm", u"Claude 暖纸深夜" },
    } };
};

// All cases in declaration order.
template<typename Preset> constexpr auto allCases()
{
    std::array<Preset, PresetTable<Preset>::cases.size()> presets {};
    for (std::size_t i = 0; i < presets.size(); ++i)
        presets[i] = PresetTable<Preset>::cases[i].preset;
    return presets;
}

// Row i of each table is the enumeration's case i: the tables list the cases in declaration
// order, which is the pickers' order and the number QML hands back.
template<typename Preset> constexpr bool tableInDeclarationOrder()
{
    const auto &cases = PresetTable<Preset>::cases;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (static_cast<std::size_t>(cases[i].preset) != i)
            return false;
    }
    return true;
}
static_assert(tableInDeclarationOrder<DayPreset>(), "DayPreset's table is out of case order");
static_assert(tableInDeclarationOrder<NightPreset>(), "NightPreset's table is out of case order");

// Whether the value is one of the cases. A value from QML may be any number.
template<typename Preset> constexpr bool isCase(Preset preset)
{
    const auto index = static_cast<std::underlying_type_t<Preset>>(preset);
    return index >= 0 && static_cast<std::size_t>(index) < PresetTable<Preset>::cases.size();
}

// Only for cases: values from outside are checked with isCase first.
template<typename Preset> constexpr const PresetCase<Preset> &caseOf(Preset preset)
{
    Q_ASSERT(isCase(preset));
    return PresetTable<Preset>::cases[static_cast<std::size_t>(preset)];
}

template<typename Preset> QString rawValue(Preset preset)
{
    return QString::fromUtf16(caseOf(preset).rawValue);
}

// The id that identifies a case in lists is its raw value.
template<typename Preset> QString id(Preset preset)
{
    return rawValue(preset);
}

template<typename Preset> QString label(Preset preset)
{
    return QString::fromUtf16(caseOf(preset).label);
}

// The case whose raw value equals the text exactly: whole text, case-sensitive, untrimmed.
template<typename Preset> std::optional<Preset> fromRawValue(QStringView text)
{
    for (const auto &presetCase : PresetTable<Preset>::cases) {
        if (text == QStringView(presetCase.rawValue))
            return presetCase.preset;
    }
    return std::nullopt;
}

} // namespace Presets

using Presets::DayPreset;
using Presets::NightPreset;

// A case hashes as its raw value does.
inline size_t qHash(DayPreset preset, size_t seed = 0) noexcept
{
    return qHash(QStringView(Presets::caseOf(preset).rawValue), seed);
}

inline size_t qHash(NightPreset preset, size_t seed = 0) noexcept
{
    return qHash(QStringView(Presets::caseOf(preset).rawValue), seed);
}

struct ControllerShared;

// The one non-visual object behind a window: holds everything the window shows as observable
// properties, keeps it current and carries the window's two actions. Every property notifies on
// every assignment, changed or not: the window re-reads the controller at least twice a tick.
class PatchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool antigravityRunning READ antigravityRunning NOTIFY antigravityRunningChanged)
    Q_PROPERTY(bool hasFonts READ hasFonts NOTIFY hasFontsChanged)
    Q_PROPERTY(Presets::DayPreset dayPreset READ dayPreset NOTIFY dayPresetChanged)
    Q_PROPERTY(Presets::NightPreset nightPreset READ nightPreset NOTIFY nightPresetChanged)
    // Null while absent.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // The pickers' options, each a map of "value" (the case), "id" and "label", in case order.
    Q_PROPERTY(QVariantList dayPresetOptions READ dayPresetOptions CONSTANT)
    Q_PROPERTY(QVariantList nightPresetOptions READ nightPresetOptions CONSTANT)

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
    [[nodiscard]] bool antigravityRunning() const { return m_antigravityRunning; }
    [[nodiscard]] bool hasFonts() const { return m_hasFonts; }
    [[nodiscard]] DayPreset dayPreset() const { return m_dayPreset; }
    [[nodiscard]] NightPreset nightPreset() const { return m_nightPreset; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] QVariantList dayPresetOptions() const;
    [[nodiscard]] QVariantList nightPresetOptions() const;

    [[nodiscard]] const PatchHome &home() const { return *m_home; }

    // The window's two actions. Virtual only so that the window's tests can record the calls of
    // a controller that is otherwise real.
    // Switches the patch on or off in the background (EnableFlow.cpp).
    Q_INVOKABLE virtual void toggleEnabled(bool on);
    // Shows and stores the chosen presets (UserConfig.cpp).
    Q_INVOKABLE virtual void applyPresets(Presets::DayPreset day, Presets::NightPreset night);

    // Re-derives the whole state from the configuration file and the service manager
    // (RefreshCycle.cpp). Runs at construction and after every enable or disable run.
    void refreshState();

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
    void liveVerdictArrived(const QString &message);
    // An enable or disable run has ended and its outcome has been applied; errorText is empty
    // when it succeeded.
    void runFinished(bool on, const QString &errorText);

protected:
    // Every assignment of an observable property goes through these, and notifies.
    void setIsEnabled(bool value);
    void setIsBusy(bool value);
    void setStatusMessage(const QString &value);
    void setAntigravityRunning(bool value);
    void setHasFonts(bool value);
    void setDayPreset(DayPreset value);
    void setNightPreset(NightPreset value);
    void setErrorText(const QString &value);

private:
    friend struct ControllerShared;
    friend class ControllerBench;

    void tick();
    void checkEnvironmentOnly();
    void verifyLiveInBackground();
    void deliverLiveStatus(const QString &message);
    void finishRun(bool on, const std::optional<PatchError> &failure);

    bool m_isEnabled = false;
    bool m_isBusy = false;
    QString m_statusMessage;
    bool m_antigravityRunning = false;
    bool m_hasFonts = false;
    DayPreset m_dayPreset = DayPreset::highContrast;
    NightPreset m_nightPreset = NightPreset::onyx;
    QString m_errorText;

    std::shared_ptr<PatchHome> m_home;
    std::shared_ptr<ControllerShared> m_shared;
    QTimer *m_timer = nullptr;
};
