// SPDX-License-Identifier: MIT
// The start's look at the session bus: what it makes of a bus daemon that answers, one that has
// been stopped, a socket that never answers, one that hangs up, no bus at all, address lists and
// transports it does not speak.
#include "SessionBusProbe.h"
#include "SessionBuses.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using SessionBusProbe::Answer;

Q_DECLARE_METATYPE(SessionBusProbe::Answer)

namespace {

enum class Place { daemon, stoppedDaemon, hungSocket, hangsUp, nothing };

// A socket that takes each connection and closes it at once, from a thread of its own.
class HangingUp
{
public:
    explicit HangingUp(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(m_socket, 4) != 0)
            return;
        m_thread = std::thread([socket = m_socket] {
            for (;;) {
                const int connection = ::accept(socket, nullptr, nullptr);
                if (connection < 0)
                    return;
                ::close(connection);
            }
        });
    }
    ~HangingUp()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }
    HangingUp(const HangingUp &) = delete;
    HangingUp &operator=(const HangingUp &) = delete;

private:
    int m_socket = -1;
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Place)

class SessionBusProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void answerOfTheBus_data();
    void answerOfTheBus();
    void addressFromTheSession();
};

void SessionBusProbeTest::answerOfTheBus_data()
{
    QTest::addColumn<Place>("place");
    // How the address leads there: {bus} is the place's own address, {nobody} a path where
    // nobody listens.
    QTest::addColumn<QString>("address");
    QTest::addColumn<Answer>("expected");

    QTest::newRow("a bus daemon") << Place::daemon << "{bus}" << Answer::answers;
    QTest::newRow("a bus daemon, second in the list")
        << Place::daemon << "unix:path={nobody};{bus}" << Answer::answers;
    QTest::newRow("a stopped bus daemon") << Place::stoppedDaemon << "{bus}" << Answer::silent;
    QTest::newRow("a socket that never answers") << Place::hungSocket << "{bus}" << Answer::silent;
    QTest::newRow("a silent socket after one nobody listens at")
        << Place::hungSocket << "unix:path={nobody};{bus}" << Answer::silent;
    QTest::newRow("a socket that hangs up") << Place::hangsUp << "{bus}" << Answer::absent;
    QTest::newRow("nobody listening") << Place::nothing << "unix:path={nobody}" << Answer::absent;
    QTest::newRow("an empty address") << Place::nothing << "" << Answer::absent;
    QTest::newRow("a listening address only")
        << Place::nothing << "unix:tmpdir=/tmp" << Answer::absent;
    QTest::newRow("another transport")
        << Place::nothing << "tcp:host=localhost,port=1" << Answer::unknown;
    QTest::newRow("another transport after nobody")
        << Place::nothing << "unix:path={nobody};autolaunch:" << Answer::unknown;
}

void SessionBusProbeTest::answerOfTheBus()
{
    QFETCH(Place, place);
    QFETCH(QString, address);
    QFETCH(Answer, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString socketPath = folder.filePath(QStringLiteral("socket"));
    std::optional<TestBuses::BusDaemon> daemon;
    std::optional<TestBuses::HungBus> hung;
    std::optional<HangingUp> hangingUp;
    QString own;
    switch (place) {
    case Place::daemon:
    case Place::stoppedDaemon:
        daemon.emplace(folder.path());
        QVERIFY2(!daemon->address().isEmpty(), "no bus daemon (dbus-daemon) could be started");
        own = daemon->address();
        if (place == Place::stoppedDaemon)
            daemon->stop();
        break;
    case Place::hungSocket:
        hung.emplace(socketPath);
        QVERIFY(hung->listening());
        own = hung->address();
        break;
    case Place::hangsUp:
        hangingUp.emplace(socketPath);
        own = QStringLiteral("unix:path=") + socketPath;
        break;
    case Place::nothing:
        break;
    }
    // %-escapes in a value are undone, as the bus library does.
    const QString nobody = folder.filePath(QStringLiteral("nobody")).replace(u'/', "%2f");
    const QByteArray given = QString(address)
                                 .replace(QStringLiteral("{bus}"), own)
                                 .replace(QStringLiteral("{nobody}"), nobody)
                                 .toUtf8();

    QElapsedTimer clock;
    clock.start();
    const Answer answer = SessionBusProbe::probe(given, std::chrono::milliseconds(500));
    const qint64 took = clock.elapsed();
    QCOMPARE(answer, expected);
    // Never past the time given, and at once when there is nothing to wait for.
    QVERIFY2(took < 500 + Waits::scaled(500), qPrintable(QString::number(took)));
    if (expected != Answer::silent)
        QVERIFY2(took < 400, qPrintable(QString::number(took)));
}

// Without DBUS_SESSION_BUS_ADDRESS, the bus library takes the per-user bus in XDG_RUNTIME_DIR,
// when it is a socket: so does the probe.
void SessionBusProbeTest::addressFromTheSession()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    });
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCOMPARE(SessionBusProbe::sessionAddress(), QByteArray());

    QVERIFY(QDir(runtime.path()).mkdir(QStringLiteral("bus"))); // a folder is no bus
    QCOMPARE(SessionBusProbe::sessionAddress(), QByteArray());
    QVERIFY(QDir(runtime.path()).rmdir(QStringLiteral("bus")));

    const TestBuses::HungBus bus(runtime.filePath(QStringLiteral("bus")));
    QVERIFY(bus.listening());
    const QByteArray found = SessionBusProbe::sessionAddress();
    QCOMPARE(QByteArray::fromPercentEncoding(found), QFile::encodeName(bus.address()));
    QCOMPARE(SessionBusProbe::probe(found, std::chrono::milliseconds(100)), Answer::silent);

    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/given");
    QCOMPARE(SessionBusProbe::sessionAddress(), QByteArray("unix:path=/given"));
}

QTEST_GUILESS_MAIN(SessionBusProbeTest)

#include "tst_sessionbusprobe.moc"
