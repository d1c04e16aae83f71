// SPDX-License-Identifier: MIT
#include "RunLock.h"
#include "posix/Descriptors.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QByteArray enablingName = QByteArrayLiteral("enabling\n");
const QByteArray disablingName = QByteArrayLiteral("disabling\n");

// How long a taker waits for readers that hold the lock shared for a moment to look at it.
constexpr auto readersPatience = 100ms;

// Opens the lock file without following a link and without waiting on anything planted there
// (a named pipe would block an open for reading). Only a regular file is a lock.
int openLockFile(const QString &targetDir, int flags)
{
    const QByteArray path = QFile::encodeName(runLockPath(targetDir));
    const int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The run the holder named; a holder that has not written its name yet is taken to be enabling.
RunKind kindIn(int fd)
{
    char name[16] = {};
    for (int attempt = 0; attempt < 20; ++attempt) {
        const ssize_t n = ::pread(fd, name, sizeof name - 1, 0);
        if (n > 0)
            return QByteArrayView(name, n).startsWith("disabling") ? RunKind::disabling
                                                                   : RunKind::enabling;
        std::this_thread::sleep_for(1ms);
    }
    return RunKind::enabling;
}

} // namespace

QString runLockPath(const QString &targetDir)
{
    return targetDir + QStringLiteral("/.corvella-run");
}

RunLock::RunLock(RunLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{ }

RunLock &RunLock::operator=(RunLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

RunLock::~RunLock()
{
    release();
}

void RunLock::release()
{
    if (m_fd < 0)
        return;
    // The name goes first: once the lock is free, nothing reads it as a run under way. Then the
    // lock itself, before the descriptor: a child that another thread is starting at this moment
    // holds a copy of every descriptor until it closes them, and would keep the run held that long.
    (void)::ftruncate(m_fd, 0);
    (void)::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

std::variant<RunLock, RunKind> RunLock::tryTake(const QString &targetDir, RunKind kind)
{
    if (targetDir.isEmpty())
        return RunLock();
    std::error_code ignored;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(targetDir).toStdString()), ignored);
    const int fd = openLockFile(targetDir, O_RDWR | O_CREAT);
    // Without a file to lock the run goes on alone, as where there is no flock.
    if (fd < 0)
        return RunLock();
    const auto giveUp = std::chrono::steady_clock::now() + readersPatience;
    for (;;) {
        const int error = Posix::tryLock(fd, LOCK_EX);
        if (error == 0)
            break;
        // Any other error is a file system that keeps no locks, not a run of another's: this
        // run goes on alone, at once.
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return RunLock();
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            const RunKind holder = kindIn(fd);
            ::close(fd);
            return holder;
        }
        std::this_thread::sleep_for(5ms);
    }
    const QByteArray &name = kind == RunKind::enabling ? enablingName : disablingName;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, name.constData(), size_t(name.size()), 0) < 0) {
        // The run is held all the same; others read an unnamed run as enabling.
    }
    return RunLock(fd);
}

std::optional<RunKind> runUnderWay(const QString &targetDir)
{
    if (targetDir.isEmpty())
        return std::nullopt;
    const int fd = openLockFile(targetDir, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::optional<RunKind> holder;
    const int error = Posix::tryLock(fd, LOCK_SH);
    if (error == 0)
        ::flock(fd, LOCK_UN);
    else if (error == EWOULDBLOCK)
        holder = kindIn(fd); // without locks no run is ever known to be under way
    ::close(fd);
    return holder;
}
