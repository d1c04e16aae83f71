// SPDX-License-Identifier: MIT
#pragma once
// The command runner's core: starting one program, collecting its output, ending it at its
// deadline or when told to, and keeping the log record of a failed run. Standard C++ and the C
// library only, so that the keeper (a program of its own that holds a run to its end) shares it
// with the application without loading anything else. CommandRunner.h is the application's side.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Runner {

// The most output of one command the runner keeps, in bytes. The rest is still read, so the
// child never blocks on a full pipe, and dropped. Room for a doctor report of 10 MB.
inline constexpr std::size_t outputCap = 16 * 1024 * 1024;

// The search path every child gets, whatever the application's own.
inline constexpr char childSearchPath[]
    = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// How a child is set up beyond its command line. The default: output on a pipe, nothing handed
// over, never ended early.
struct ChildSetup
{
    // Once readable (its writing end closed, say), the child and its whole group are ended.
    int cancelFd = -1;
    // Handed to the child as descriptor 3, on purpose: what keeps a run's exclusion held for as
    // long as the child lives (RunLock.h). Every other descriptor but 0, 1 and 2 is closed.
    int handedFd = -1;
    // The child writes into an unnamed file rather than a pipe, so that it never meets a reader
    // that has gone away (a pipe would end it with SIGPIPE at its next line): for runs that must
    // reach their end whatever happens to whoever waits for them. Not with a deadline or
    // cancelFd.
    bool outputToFile = false;
    // Told the child's process id as soon as it has started.
    std::function<void(pid_t)> started;
};

struct Outcome
{
    // The child's exit status; the signal number when a signal ended it; -1 when it never started
    // or its end could not be collected.
    int exitCode = -1;
    // Standard output and standard error merged in the order written, as decodedOutput gives
    // them. For a launch failure: the program and the system's reason, as they are.
    std::string output;
    // The child outlived its deadline and was ended, with everything in its process group.
    bool timedOut = false;
    // The child printed more than the runner keeps: output holds only the first part.
    bool outputCut = false;
    // The run was cancelled (the cancel descriptor became readable) and the child ended.
    bool cancelled = false;
};

// Runs the program (no shell) in this process and waits for it. With a deadline or a cancel
// descriptor the child gets a process group of its own, killed whole (SIGKILL) at the deadline or
// once the descriptor turns readable. A non-zero end replaces the log at logFile with its record,
// unless the run was cancelled: that tells nothing about the command. Blocks the calling thread;
// any thread may call it. Paths and arguments are the bytes the system takes.
[[nodiscard]] Outcome run(const std::string &program, const std::vector<std::string> &args,
    const std::string &logFile, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
    const ChildSetup &setup = {});

// Signals a child starts with at their default handling, whatever ours are: a run held to its end
// ignores the ones that would end it, and must not hand that on.
inline constexpr int signalsResetForChildren[]
    = { SIGPIPE, SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT };

// The null-terminated pointer table that exec and spawn take, over texts that outlive it.
[[nodiscard]] std::vector<char *> nullTerminated(std::vector<std::string> &texts);

// Has a spawned child start with default signal handling and nothing blocked, whatever ours is
// (SIGPIPE and SIGCHLD above all, which a launcher may have left ignored). Returns the spawn
// flags to add.
[[nodiscard]] short startWithDefaultSignals(posix_spawnattr_t *attributes);

// Whether the bytes are UTF-8 throughout: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// A child's output as the runner returns it: without the Unicode blanks at both ends (those Qt's
// QString::trimmed takes away: ASCII blanks and controls 9 to 13, U+0085, and the space, line and
// paragraph separators), empty when the bytes are not UTF-8.
[[nodiscard]] std::string_view decodedOutput(std::string_view bytes);

// The log record of a failed run, as written to the log file, with its time in UTC.
[[nodiscard]] std::string failedRecord(std::string_view program,
    const std::vector<std::string> &args, int exitCode, std::string_view output,
    std::string_view timestamp);

// Now, as a log record gives it: "2026-05-01 09:30:00 +0000".
[[nodiscard]] std::string recordTimestamp();

} // namespace Runner
