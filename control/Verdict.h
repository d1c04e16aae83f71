// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// What a status line says about the patch, as a word a program can act on. The status line is
// the one place the controller states it; this reads it back.
enum class Verdict {
    off, // switched off
    waiting, // on, the editor not running yet, or its check not back yet
    confirmed, // on and confirmed in the running editor
    notReachable, // on, the editor runs but cannot be reached
    notInjected, // on, reached, but the patch has not taken hold
    unreadable, // on, but the live state could not be read
    noRuntime, // on, but no Node.js runtime to check with
};

// The verdict a status line states, given whether the patch is on.
[[nodiscard]] Verdict verdictOf(bool enabled, const QString &statusMessage);

// The verdict's stable English name: "off", "waiting", "confirmed", "notReachable",
// "notInjected", "unreadable", "noRuntime".
[[nodiscard]] QString verdictName(Verdict verdict);

// Whether a live check's verdict says the patch has been lost from the running editor.
[[nodiscard]] constexpr bool isLoss(Verdict verdict)
{
    return verdict == Verdict::notReachable || verdict == Verdict::notInjected
        || verdict == Verdict::unreadable;
}
