// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <array>
#include <memory>
#include <optional>

#include <csignal>

class QSocketNotifier;

// While it exists, what would end the program from outside (SIGINT from Ctrl-C, SIGTERM, SIGHUP)
// ends it no more but becomes an event of the event loop: the handler does nothing but write the
// signal's number to a socket, which the loop then reads. A signal the program was started with
// ignored (SIGHUP under nohup, say) stays ignored. Its end puts the handling back as it was. One
// at a time; made and ended on the thread that runs the event loop.
class Interruption : public QObject
{
    Q_OBJECT

public:
    Interruption();
    ~Interruption() override;
    Interruption(const Interruption &) = delete;
    Interruption &operator=(const Interruption &) = delete;

    // The first signal that came, once one has.
    [[nodiscard]] std::optional<int> caught() const { return m_caught; }

    static constexpr std::array<int, 3> handled { SIGINT, SIGTERM, SIGHUP };

signals:
    // The first signal has come; later ones are taken in silence.
    void interrupted(int signal);

private:
    void readSignals();

    int m_readFd = -1;
    int m_writeFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<std::optional<struct sigaction>, handled.size()> m_previous;
    std::optional<int> m_caught;
};
