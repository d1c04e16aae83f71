// SPDX-License-Identifier: MIT
// macOS: while held, an activity of NSProcessInfo keeps the application out of App Nap. It is
// user-initiated work (the user switched the patch on and waits to be told if it is lost), which
// is what App Nap spares; background activities are the kind it may still slow. The variant that
// allows idle system sleep: watching the patch is no reason to keep the Mac awake, and a Mac
// asleep runs no editor to watch.
#include "KeepTimersAwake.h"

#import <Foundation/Foundation.h>

KeepTimersAwake::KeepTimersAwake(QObject *parent)
    : QObject(parent)
{ }

KeepTimersAwake::~KeepTimersAwake()
{
    setHeld(false);
}

void KeepTimersAwake::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    @autoreleasepool {
        NSProcessInfo *process = NSProcessInfo.processInfo;
        if (held) {
            m_activity = CFBridgingRetain([process
                beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                                  reason:@"Watching that the patch stays in the running editor"]);
        } else {
            [process endActivity:CFBridgingRelease(m_activity)];
            m_activity = nullptr;
        }
    }
}
