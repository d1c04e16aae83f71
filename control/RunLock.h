// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <variant>

// The kind of run that switches the patch.
enum class RunKind { enabling, disabling };

// The exclusion of enable and disable runs on one patch home, across every Corvella process
// (windows, corvellactl, keepers): an exclusive flock on the file ".corvella-run" in the patch
// home, which also names the run under way. The kernel drops the lock when the last descriptor of
// its open file goes, so a holder that dies frees it. Whoever takes it hands it to the keeper and
// the keeper to the command, so that it stays held for as long as any of them lives (KeptRun.h).
// Where the file system has no flock each process runs as if alone.
class RunLock
{
public:
    RunLock() = default;
    RunLock(RunLock &&other) noexcept;
    RunLock &operator=(RunLock &&other) noexcept;
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;
    // Releases it: the run is over.
    ~RunLock();

    // Takes the exclusion for a run of the given kind when nobody else holds it; otherwise says
    // which run holds it. Waits a moment for a reader that looks at the lock in passing, never for
    // a run.
    [[nodiscard]] static std::variant<RunLock, RunKind> tryTake(
        const QString &targetDir, RunKind kind);

    // The descriptor that holds it, to hand on; -1 when there is none to hand (no flock here).
    [[nodiscard]] int fd() const { return m_fd; }
    // Releases it now.
    void release();

private:
    explicit RunLock(int fd)
        : m_fd(fd)
    { }
    int m_fd = -1;
};

// The run under way on the patch home, by whoever holds it: this process or another. Nothing when
// none is; never creates anything, never waits.
[[nodiscard]] std::optional<RunKind> runUnderWay(const QString &targetDir);

// The file that holds the exclusion, in the patch home.
[[nodiscard]] QString runLockPath(const QString &targetDir);
