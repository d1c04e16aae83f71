// SPDX-License-Identifier: MIT
// Session buses and a display for tests that start the application: a socket that takes
// connections and never answers, a real bus daemon of the test's own (which a test may stop, as a
// hung desktop's is), and a virtual X server whose root window names no accessibility bus.
#pragma once

#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestBuses {

// A socket that takes connections (the system does, for a listening socket) and reads nothing
// from them: a session bus that hangs.
class HungBus
{
public:
    explicit HungBus(const QString &path)
        : m_path(path)
    {
        const QByteArray name = QFile::encodeName(path);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (m_socket < 0 || size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_listening
            = ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(m_socket, 16) == 0;
    }
    ~HungBus()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    HungBus(const HungBus &) = delete;
    HungBus &operator=(const HungBus &) = delete;

    [[nodiscard]] bool listening() const { return m_listening; }
    [[nodiscard]] QString address() const { return QStringLiteral("unix:path=") + m_path; }

private:
    QString m_path;
    int m_socket = -1;
    bool m_listening = false;
};

// A session bus daemon of the test's own, listening at a path in folder. stop() freezes it
// (SIGSTOP): it still takes connections, and answers none.
class BusDaemon
{
public:
    explicit BusDaemon(const QString &folder)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        m_process.setProgram(daemon);
        m_process.setArguments({ QStringLiteral("--session"), QStringLiteral("--nofork"),
            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
            QStringLiteral("--address=unix:path=") + folder + QStringLiteral("/daemon-bus") });
        m_process.start();
        if (!m_process.waitForStarted(Waits::scaled(10000)))
            return;
        (void)QTest::qWaitFor([this] { return m_process.canReadLine(); }, Waits::scaled(10000));
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~BusDaemon()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    BusDaemon(const BusDaemon &) = delete;
    BusDaemon &operator=(const BusDaemon &) = delete;

    // Empty when the daemon did not start.
    [[nodiscard]] QString address() const { return m_address; }
    void stop() { ::kill(pid_t(m_process.processId()), SIGSTOP); }

private:
    QProcess m_process;
    QString m_address;
};

// An X server of the test's own (Xvfb), reached through display(). A fresh server's root window
// carries no AT_SPI_BUS: Qt's accessibility bridge then looks for that bus on the session bus.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty())
            return;
        // A display number nobody uses: the server refuses one whose lock another holds.
        for (int number = 90 + int(::getpid() % 400), tries = 0; tries < 20; ++number, ++tries) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_process.setProgram(server);
            m_process.setArguments({ QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("640x560x24") });
            m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_process.start();
            if (!m_process.waitForStarted(Waits::scaled(10000)))
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            (void)QTest::qWaitFor(
                [&] { return QFile::exists(socket) || m_process.state() == QProcess::NotRunning; },
                Waits::scaled(10000));
            if (m_process.state() == QProcess::Running && QFile::exists(socket)) {
                m_display = QStringLiteral(":%1").arg(number);
                return;
            }
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    ~VirtualDisplay()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Empty when no server could be started.
    [[nodiscard]] QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace TestBuses
