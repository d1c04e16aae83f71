// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class PatchController;

// Keeps the system from slowing the application's timers while held. macOS puts an application
// whose windows are hidden or behind others into App Nap, where a timer may fire many seconds
// late; the live check that tells the user the patch is lost runs on the controller's 3.5 s timer,
// and matters most while the window is out of sight. Held while the patch is on, let go when it
// is off. Elsewhere (KeepTimersAwakeLinux.cpp) nothing slows the timers, and holding does nothing.
class KeepTimersAwake : public QObject
{
    Q_OBJECT

public:
    explicit KeepTimersAwake(QObject *parent = nullptr);
    ~KeepTimersAwake() override;

    // One for the controller, a child of it, held while its patch is on.
    static KeepTimersAwake *whilePatchIsOn(PatchController *controller);

    // Holds or lets go. Holding while held changes nothing.
    void setHeld(bool held);
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    bool m_held = false;
#ifdef Q_OS_MACOS
    // The activity NSProcessInfo began, while held.
    const void *m_activity = nullptr;
#endif
};
