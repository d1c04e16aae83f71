// SPDX-License-Identifier: MIT
#pragma once

// Watches for the application's first window to be shown. Once its first frame is on screen,
// prints one line and, unless told to stay, quits the application: "first_frame=<seconds since
// start> created=<seconds since start, when the window was shown> start=<seconds>
// frame=<seconds> peak_kib=<peak resident set>", times on the monotonic clock. Call it once the
// application object exists and before any window is built.
void reportFirstFrame(double start, bool stay);

// Whether the program was asked to keep running after its first frame ("--stay").
[[nodiscard]] bool stayRequested(int argc, char *argv[]);

// Whether the option is among the program's arguments.
[[nodiscard]] bool optionGiven(int argc, char *argv[], const char *option);
