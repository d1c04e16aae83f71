// SPDX-License-Identifier: MIT
#include "Interruption.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where the handler writes: the socket of the one Interruption there is, or -1.
std::atomic<int> handlerFd { -1 };
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void forwardSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = handlerFd.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // Never blocks: with the socket full, earlier signals are still there to be read.
        if (::write(fd, &number, 1) < 0) { }
    }
    errno = savedErrno;
}

bool setFlags(int fd)
{
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0
        && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

} // namespace

Interruption::Interruption()
{
    int fds[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return; // the signals keep their handling: the program ends as it would have
    m_readFd = fds[0];
    m_writeFd = fds[1];
    if (!setFlags(m_readFd) || !setFlags(m_writeFd))
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &Interruption::readSignals);

    handlerFd.store(m_writeFd);
    struct sigaction forwarding = {};
    forwarding.sa_handler = forwardSignal;
    sigemptyset(&forwarding.sa_mask);
    // The threads the signal may land on go on with what they were doing.
    forwarding.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handled.size(); ++i) {
        struct sigaction previous = {};
        if (::sigaction(handled[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(handled[i], &forwarding, &previous) == 0)
            m_previous[i] = previous;
    }
}

Interruption::~Interruption()
{
    for (std::size_t i = 0; i < handled.size(); ++i) {
        if (m_previous[i])
            ::sigaction(handled[i], &*m_previous[i], nullptr);
    }
    handlerFd.store(-1);
    m_notifier.reset();
    for (const int fd : { m_readFd, m_writeFd }) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Interruption::readSignals()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(m_readFd, numbers, sizeof numbers);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!m_caught) {
            m_caught = numbers[0];
            emit interrupted(*m_caught);
        }
    }
}
