// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

// Offers the applications running now, as the platform lists them, to the matcher until it
// accepts one. Returns whether it did.
bool findRunningApplication(const RunningApplicationMatcher &matches);
