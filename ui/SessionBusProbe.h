// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <chrono>

// Whether the session bus answers, found out before anything of Qt's reaches for it. Qt's bus
// connections wait for the bus's first answer, and a bus that takes the connection and never
// answers (a stopped daemon, a hung one) keeps them waiting for as long as it hangs: on X11 the
// accessibility bridge asks the session bus on the GUI thread as the first window is made, unless
// the root window names an accessibility bus of its own.
namespace SessionBusProbe {

enum class Answer {
    // The bus answered the greeting and the first call (or refused us, which is an answer too).
    answers,
    // The bus took the connection, or let it wait, and said nothing within the time given.
    silent,
    // No address leads to a bus: Qt finds none either, and fails at once.
    absent,
    // The address uses a transport this probe does not speak: Qt is left to it.
    unknown,
};

// Where the session bus is, as the bus library looks for it: DBUS_SESSION_BUS_ADDRESS, else the
// per-user bus in XDG_RUNTIME_DIR. Empty when neither names one.
[[nodiscard]] QByteArray sessionAddress();

// Connects to the first bus of address (a D-Bus address list) that takes a connection, says
// who we are and asks for a name, as Qt would, waiting no longer than limit in all.
[[nodiscard]] Answer probe(const QByteArray &address, std::chrono::milliseconds limit);

// Makes the process's session bus address one that fails at once, for the rest of the run:
// whatever of Qt's asks the bus from now on (the accessibility bridge, a platform theme) gives up
// instead of waiting, and so do the commands we start, which inherit it. Call while no other
// thread runs, and only for a bus that did not answer.
void silenceForThisRun();

} // namespace SessionBusProbe
