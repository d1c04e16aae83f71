// SPDX-License-Identifier: MIT
#pragma once

#include "PatchError.h"
#include "Presets.h"
#include "platform/ThreadPriority.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class PatchController;
class PatchHome;
struct Platform;

// What a controller shares with its background work. Work holds it weakly until it starts and
// strongly while it runs; the controller itself is reached only through deliver(), on the GUI
// thread, and only while it still exists.
struct ControllerShared
{
    ControllerShared(PatchController *controller, std::shared_ptr<const PatchHome> home);

    const std::shared_ptr<const PatchHome> home;

    // The presets the controller shows, kept here too so that an enable run reads the current
    // choice without touching the controller from its thread.
    std::atomic<Presets::DayPreset> dayPreset { Presets::DayPreset::highContrast };
    std::atomic<Presets::NightPreset> nightPreset { Presets::NightPreset::onyx };

    // At most one live check per controller is in flight at any time.
    std::atomic<bool> liveCheckInFlight { false };

    // Whether the controller still exists.
    [[nodiscard]] bool attached() const;
    // Called by the controller's destructor: nothing reaches it afterwards.
    void detach();
    // Runs action on the GUI thread with the controller, if the controller still exists when
    // the action's turn comes. Returns false when it is already gone.
    bool deliver(std::function<void(PatchController &)> action);

private:
    PatchController *m_controller; // guarded by the hand-off mutex
};

// Runs job on a thread of its own (started through the platform), so that a long live check
// never delays an enable or disable. When no thread can be started, job never runs, nothing is
// counted and the failure is returned.
[[nodiscard]] std::optional<PatchError> startBackgroundWork(
    const Platform &platform, WorkClass workClass, std::function<void()> job);

// How many background jobs are running now.
[[nodiscard]] int backgroundWorkInFlight();
