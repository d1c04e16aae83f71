// SPDX-License-Identifier: MIT
#pragma once
// What the application and the keeper (corvella-keeper) say to each other: the keeper's command
// line, the descriptors it finds things on, and the words it writes back. Standard C++ only:
// both sides include it.
//
//   corvella-keeper to-end|with-app DEADLINE_MS LOG_FILE PROGRAM [ARGUMENT]...

#include "Runner.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Keeper {

// The mode words: a run held to its end whatever becomes of the application and the keeper, or
// one ended as soon as the application is gone.
inline constexpr std::string_view toItsEndMode = "to-end";
inline constexpr std::string_view withTheApplicationMode = "with-app";

// The descriptor on which the keeper finds the application's lifeline: it reaches its end when
// the application is gone.
inline constexpr int lifelineFd = 3;
// The descriptor on which the keeper finds a run's exclusion, when it holds one.
inline constexpr int runLockFd = 4;

// Word that the command has started, with its process id, and the report of one run, as the
// keeper writes them to its standard output in that order.
[[nodiscard]] std::string startedReport(pid_t pid);
[[nodiscard]] std::string report(const Runner::Outcome &outcome);

// What the application has read so far: the command's process id once it has come, taken off the
// front of the bytes.
[[nodiscard]] std::optional<pid_t> takeStartedReport(std::string &bytes);
// The run's outcome, when the bytes are one whole report.
[[nodiscard]] std::optional<Runner::Outcome> fromReport(std::string_view bytes);

} // namespace Keeper
