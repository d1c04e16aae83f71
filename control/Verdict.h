// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

// What the controller knows about the patch in the running editor, as a word a program can act
// on. The controller holds it beside the status line, which is made from it (statusText).
enum class Verdict {
    off, // switched off
    waiting, // on, the editor not running yet, or its check not back yet
    confirmed, // on and confirmed in the running editor
    notReachable, // on, the editor runs but cannot be reached
    notInjected, // on, reached, but the patch has not taken hold
    unreadable, // on, but the live state could not be read
    noRuntime, // on, but no Node.js runtime to check with
};

// A verdict with what the doctor counted: the dictionary entries injected into the running
// editor, for confirmed (at least 1) and notInjected (any number, as reported); 0 otherwise.
struct LiveVerdict
{
    Verdict kind = Verdict::waiting;
    qint64 entries = 0;

    friend bool operator==(const LiveVerdict &, const LiveVerdict &) = default;
};

// The status line that states the verdict, exactly as the user reads it: the five lines of a live
// check (Texts::live...), and for waiting and off the lines of a patch on before the editor runs
// (Texts::onWaiting) and of a patch switched off (Texts::off). The one place these lines are made.
[[nodiscard]] QString statusText(const LiveVerdict &verdict);

// The verdict's stable English name: "off", "waiting", "confirmed", "notReachable",
// "notInjected", "unreadable", "noRuntime".
[[nodiscard]] QString verdictName(Verdict verdict);

// Whether a live check's verdict says the patch has been lost from the running editor.
[[nodiscard]] constexpr bool isLoss(Verdict verdict)
{
    return verdict == Verdict::notReachable || verdict == Verdict::notInjected
        || verdict == Verdict::unreadable;
}
