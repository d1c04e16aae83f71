// SPDX-License-Identifier: MIT
#include "TestController.h"
#include "TestPlatform.h"

TestController::TestController(QObject *parent)
    : TestController(std::make_unique<TestPlatform>(), parent)
{ }

// The base class is built over the platform that world provides, and world is moved into m_world
// only afterwards, so world is still valid when platform() is called.
TestController::TestController(std::unique_ptr<TestPlatform> world, QObject *parent)
    : PatchController(world->platform(), parent)
    , m_world(std::move(world))
{ }

TestController::~TestController() = default;

void TestController::setAppliesPresets(bool applies)
{
    // Setting the same value emits nothing, so QML bindings are not woken for no change.
    if (m_appliesPresets == applies)
        return;
    m_appliesPresets = applies;
    emit appliesPresetsChanged();
}

void TestController::toggleEnabled(bool on)
{
    m_calls.append(QVariant(QVariantList { QStringLiteral("toggleEnabled"), on }));
    emit callsChanged();
}

void TestController::applyPresets(Presets::DayPreset day, Presets::NightPreset night)
{
    // The enums are stored as ints, so tests compare calls with plain integers.
    m_calls.append(QVariant(QVariantList {
        QStringLiteral("applyPresets"), static_cast<int>(day), static_cast<int>(night) }));
    emit callsChanged();
    // With appliesPresets false the call is only recorded and the presets stay as they were.
    if (m_appliesPresets) {
        PatchController::setDayPreset(day);
        PatchController::setNightPreset(night);
    }
}
