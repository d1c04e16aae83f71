// SPDX-License-Identifier: MIT
#pragma once

class PatchHome;

// Whether the service manager has the patch's agent loaded, asked exactly as the refresh asks it
// (RefreshCycle.cpp): only when the agent's property list is in the home, with the same command
// and deadline. The controller joins this with the configuration's "enabled" into isEnabled;
// corvellactl reports the two apart. Blocks the calling thread for the query.
[[nodiscard]] bool isAgentLoaded(const PatchHome &home);
