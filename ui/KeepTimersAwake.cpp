// SPDX-License-Identifier: MIT
// What holds the timers awake; how the system does it is in KeepTimersAwakeLinux.cpp and
// KeepTimersAwakeMac.mm.
#include "KeepTimersAwake.h"
#include "PatchController.h"

KeepTimersAwake *KeepTimersAwake::whilePatchIsOn(PatchController *controller)
{
    auto *awake = new KeepTimersAwake(controller);
    // The controller notifies at every assignment, changed or not: holding twice holds once.
    connect(controller, &PatchController::isEnabledChanged, awake,
        [awake, controller] { awake->setHeld(controller->isEnabled()); });
    awake->setHeld(controller->isEnabled());
    return awake;
}
