// SPDX-License-Identifier: MIT
#pragma once

// Running a piece of the control core where a fault can be arranged for it: in a child process
// whose files may not grow past a limit (writes past it fail with EFBIG as on a full disk, or
// the child is killed in the middle of the write), or on a thread of its own with a deadline, so
// that a call that would block makes its test fail instead of hanging the suite.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FaultInjection {

enum class PastTheLimit {
    writeFails, // SIGXFSZ ignored: the write returns EFBIG
    processKilled, // the process dies at once, as by SIGKILL, halfway through what it was doing
};

struct ChildOutcome
{
    bool endedInTime = false;
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    QByteArray reply; // what the child's work returned
};

// Runs work in a forked child whose files may not grow past limit bytes and hands back what the
// work returned. A child still running at the deadline is killed. The child runs only the work
// and leaves with _exit: nothing of the test's own state is flushed or torn down twice.
inline ChildOutcome runInChild(const std::function<QByteArray()> &work, rlim_t limit,
    PastTheLimit pastTheLimit, int deadlineMs = 10000)
{
    ChildOutcome outcome;
    // The child's end is closed on exec in both: pipe2 is Linux's alone.
    int pipe[2];
    if (::pipe(pipe) != 0)
        return outcome;
    ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(pipe[0]);
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (pastTheLimit == PastTheLimit::writeFails) {
            ::signal(SIGXFSZ, SIG_IGN);
        } else {
            // Killed, not dumped: no core file lands anywhere.
            ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
        }
        const rlimit size { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &size);
        const QByteArray reply = work();
        for (qsizetype done = 0; done < reply.size();) {
            const ssize_t n
                = ::write(pipe[1], reply.constData() + done, size_t(reply.size() - done));
            if (n <= 0)
                ::_exit(2);
            done += n;
        }
        ::_exit(0);
    }

    ::close(pipe[1]);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd readable { pipe[0], POLLIN, 0 };
        if (::poll(&readable, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        outcome.reply.append(buffer, n);
    }
    ::close(pipe[0]);

    int status = 0;
    while (clock.elapsed() < deadlineMs) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            outcome.endedInTime = true;
            break;
        }
        QThread::msleep(5);
    }
    if (!outcome.endedInTime) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

// Calls call on a thread of its own and waits up to deadlineMs for it to return. When it has not
// returned by then, the named pipes given are opened from this side until it does (a reader
// waiting for a writer, or a writer for a reader, is let go that way), and the result is false.
inline bool returnsWithin(
    int deadlineMs, const std::function<void()> &call, const QStringList &pipesToRelease = {})
{
    std::atomic<bool> returned { false };
    std::thread thread([&] {
        call();
        returned.store(true);
    });
    QElapsedTimer clock;
    clock.start();
    while (!returned.load() && clock.elapsed() < deadlineMs)
        QThread::msleep(5);
    const bool inTime = returned.load();
    while (!returned.load()) {
        for (const QString &path : pipesToRelease) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QThread::msleep(5);
    }
    thread.join();
    return inTime;
}

// Makes a named pipe; true when it is there.
inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace FaultInjection
