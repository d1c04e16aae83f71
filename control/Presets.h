// SPDX-License-Identifier: MIT
#pragma once

#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstddef>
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

// A case hashes as its raw value does.
inline size_t qHash(DayPreset preset, size_t seed = 0) noexcept
{
    return qHash(QStringView(caseOf(preset).rawValue), seed);
}

inline size_t qHash(NightPreset preset, size_t seed = 0) noexcept
{
    return qHash(QStringView(caseOf(preset).rawValue), seed);
}

} // namespace Presets
