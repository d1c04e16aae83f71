// SPDX-License-Identifier: MIT
// Linux does not slow the timers of an application in the background: holding only says so.
#include "KeepTimersAwake.h"

KeepTimersAwake::KeepTimersAwake(QObject *parent)
    : QObject(parent)
{ }

KeepTimersAwake::~KeepTimersAwake() = default;

void KeepTimersAwake::setHeld(bool held)
{
    m_held = held;
}
