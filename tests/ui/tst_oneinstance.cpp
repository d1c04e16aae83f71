// SPDX-License-Identifier: MIT
// One Corvella per user session, seen from outside: the program itself started again while it
// runs, started several times at once, started after the instance before it was killed, started
// while something holds its lock and never answers, and asked for its help or version. The test
// runs under a session bus of its own (dbus-run-session); case by case the programs get that bus,
// an address where nothing listens, or a bus that takes their connection and never answers. The
// programs say what they do on standard error (the corvella.instance category, turned on here).
#include "SessionBuses.h"
#include "Waits.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString program = QStringLiteral(CORVELLA_PROGRAM);
const QString appId = QStringLiteral("io.corvella.Corvella");
const QString appPath = QStringLiteral("/io/corvella/Corvella");

// What the programs say (SingleInstance and AppShell).
const QString windowOpen = QStringLiteral("first window open");
const QString askedToComeForward = QStringLiteral("asked to come forward through ");
const QString throughTheBus = QStringLiteral("the session bus");
const QString throughTheSocket = QStringLiteral("the local socket");
const QString oneWindowForward = QStringLiteral("bringing the newest of 1 windows to the front");

enum class Bus { session, none, hung };

using TestBuses::HungBus;

// A throwaway user session: a home, a runtime folder (or several), and the bus the programs get.
class Session
{
public:
    explicit Session(Bus bus)
        : m_hungBus(m_place.filePath(QStringLiteral("hung-bus")))
        , m_bus(bus)
    {
        QDir(m_place.path()).mkdir(QStringLiteral("home"));
    }

    [[nodiscard]] bool ready() const
    {
        return m_place.isValid() && (m_bus != Bus::hung || m_hungBus.listening());
    }

    // A runtime folder of its own: private, as the session's is.
    [[nodiscard]] QString runtimeFolder(int which = 0) const
    {
        const QString path = m_place.filePath(QStringLiteral("run%1").arg(which));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    [[nodiscard]] QProcessEnvironment environment(int runtime = 0) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_place.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(runtime));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvella.instance.debug=true"));
        switch (m_bus) {
        case Bus::session:
            break; // the test's own, from dbus-run-session
        case Bus::none:
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + m_place.filePath(QStringLiteral("no-bus")));
            break;
        case Bus::hung:
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_hungBus.address());
            break;
        }
        return environment;
    }

    [[nodiscard]] Bus bus() const { return m_bus; }

private:
    QTemporaryDir m_place;
    HungBus m_hungBus;
    Bus m_bus;
};

// The program, started: what it printed so far, and killed when the test is done with it,
// however the test ends.
class Started
{
public:
    Started(const QProcessEnvironment &environment, const QStringList &arguments = {})
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
    }
    ~Started()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
    [[nodiscard]] bool exitedWith(int status) const
    {
        return !running() && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == status;
    }
    QString log()
    {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    QString output()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output);
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    // What the test prints when a check fails.
    QByteArray report()
    {
        return (QStringLiteral("state %1, status %2, standard error:\n")
                    .arg(int(m_process.state()))
                    .arg(m_process.exitCode())
            + log())
            .toLocal8Bit();
    }

private:
    QProcess m_process;
    QByteArray m_errors;
    QByteArray m_output;
};

QString channelFor(Bus bus)
{
    return bus == Bus::session ? throughTheBus : throughTheSocket;
}

// Calls Activate as the desktop does; true when the instance answered it.
bool activateOnTheBus()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        appId, appPath, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    (void)QTest::qWaitFor([&pending] { return pending.isFinished(); }, Waits::scaled(20000));
    return pending.isFinished() && !pending.isError()
        && pending.reply().type() == QDBusMessage::ReplyMessage;
}

} // namespace

Q_DECLARE_METATYPE(Bus)

class OneInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartBringsTheFirstForward_data();
    void secondStartBringsTheFirstForward();
    void startsAtTheSameMomentLeaveOne_data();
    void startsAtTheSameMomentLeaveOne();
    void killedInstanceLeavesItsPlace_data();
    void killedInstanceLeavesItsPlace();
    void silentHolderDoesNotHoldTheSecondStart();
    void informationOnly_data();
    void informationOnly();
};

void OneInstanceTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
        "no session bus: run the test under dbus-run-session");
    QVERIFY2(QFile::exists(program), qPrintable(program));
}

void OneInstanceTest::secondStartBringsTheFirstForward_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::newRow("session bus") << Bus::session;
    QTest::newRow("no session bus") << Bus::none;
    QTest::newRow("a session bus that never answers") << Bus::hung;
}

// Started again, the program asks the running one to come forward and ends with status 0,
// having opened nothing; the first still runs, with its one window.
void OneInstanceTest::secondStartBringsTheFirstForward()
{
    QFETCH(Bus, bus);
    Session session(bus);
    QVERIFY(session.ready());

    Started first(session.environment());
    WAIT_FOR_VERIFY2(first.log().contains(windowOpen), first.report(), 30000);

    Started second(session.environment());
    WAIT_FOR_VERIFY2(!second.running(), second.report(), 20000);
    QVERIFY2(second.exitedWith(0), second.report());
    QVERIFY2(!second.log().contains(windowOpen), second.report());
    QCOMPARE(second.output(), QString());

    WAIT_FOR_COMPARE(first.log().count(askedToComeForward), 1, 10000);
    QVERIFY2(first.log().contains(askedToComeForward + channelFor(bus)), first.report());
    QVERIFY2(first.log().contains(oneWindowForward), first.report());
    QVERIFY2(first.running(), first.report());

    if (bus == Bus::session) {
        // The desktop's way in: Activate under the application's id, answered once the window
        // is in front.
        QVERIFY(activateOnTheBus());
        WAIT_FOR_COMPARE(first.log().count(askedToComeForward), 2, 10000);
        QVERIFY(first.running());
    }
}

void OneInstanceTest::startsAtTheSameMomentLeaveOne_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::addColumn<bool>("ownFolders");
    QTest::newRow("session bus") << Bus::session << false;
    QTest::newRow("no session bus") << Bus::none << false;
    // Each start has a runtime folder of its own: the bus name alone decides.
    QTest::newRow("session bus, a folder each") << Bus::session << true;
}

// Three starts at once: one opens its window and stays; the others bring it forward and end with
// status 0.
void OneInstanceTest::startsAtTheSameMomentLeaveOne()
{
    QFETCH(Bus, bus);
    QFETCH(bool, ownFolders);
    Session session(bus);
    QVERIFY(session.ready());

    std::list<Started> starts;
    for (int i = 0; i < 3; ++i)
        starts.emplace_back(session.environment(ownFolders ? i : 0));
    const auto runningCount = [&starts] {
        return std::count_if(starts.begin(), starts.end(), [](Started &s) { return s.running(); });
    };
    WAIT_FOR_COMPARE(runningCount(), 1, 40000);

    for (Started &start : starts) {
        if (start.running()) {
            QVERIFY2(start.log().contains(windowOpen), start.report());
            WAIT_FOR_COMPARE(start.log().count(askedToComeForward), 2, 10000);
        } else {
            QVERIFY2(start.exitedWith(0), start.report());
            QVERIFY2(!start.log().contains(windowOpen), start.report());
        }
    }
    // The one left has not ended meanwhile.
    QCOMPARE(runningCount(), 1);
}

void OneInstanceTest::killedInstanceLeavesItsPlace_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::newRow("session bus") << Bus::session;
    QTest::newRow("no session bus") << Bus::none;
}

// An instance killed outright leaves its socket file behind; the kernel drops its lock and the
// bus its name. The next start takes its place, and is found by the one after.
void OneInstanceTest::killedInstanceLeavesItsPlace()
{
    QFETCH(Bus, bus);
    Session session(bus);
    QVERIFY(session.ready());
    const QString socketFile
        = session.runtimeFolder() + QStringLiteral("/io.corvella.Corvella.socket");

    {
        Started killed(session.environment());
        WAIT_FOR_VERIFY2(killed.log().contains(windowOpen), killed.report(), 30000);
        killed.kill();
    }
    QVERIFY(QFile::exists(socketFile));

    Started next(session.environment());
    WAIT_FOR_VERIFY2(next.log().contains(windowOpen), next.report(), 30000);
    Started third(session.environment());
    WAIT_FOR_VERIFY2(!third.running(), third.report(), 20000);
    QVERIFY2(third.exitedWith(0), third.report());
    WAIT_FOR_COMPARE(next.log().count(askedToComeForward), 1, 10000);
    QVERIFY2(next.log().contains(askedToComeForward + channelFor(bus)), next.report());
    QVERIFY(next.running());
}

// Something holds the lock and never answers (an instance that hangs): a start waits a bounded
// time for it, then gives up with status 1 and a message, without a window.
void OneInstanceTest::silentHolderDoesNotHoldTheSecondStart()
{
    Session session(Bus::none);
    QVERIFY(session.ready());
    const QByteArray lockFile
        = QFile::encodeName(session.runtimeFolder() + QStringLiteral("/io.corvella.Corvella.lock"));
    const int lock = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(lock >= 0);
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);

    Started start(session.environment());
    // The start's own limit is 15 s.
    WAIT_FOR_VERIFY2(!start.running(), start.report(), 40000);
    QVERIFY2(start.exitedWith(1), start.report());
    QVERIFY2(start.log().contains(QStringLiteral("does not answer")), start.report());
    QVERIFY2(!start.log().contains(windowOpen), start.report());
}

void OneInstanceTest::informationOnly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDisplay");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // what standard output starts with
    QTest::addColumn<QString>("errors"); // what standard error starts with

    const QString usage = QStringLiteral("Usage: corvella [--help | --version]\n");
    const QString version = QStringLiteral("corvella " CORVELLA_VERSION "\n");
    // Without a display: a start that made its application object would abort.
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << false << 0 << usage
                            << QString();
    QTest::newRow("-h") << QStringList { QStringLiteral("-h") } << false << 0 << usage << QString();
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << false << 0
                               << version << QString();
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--bogus") } << true << 2 << QString()
        << QStringLiteral("corvella: unknown option '--bogus'\n\n") + usage;
    QTest::newRow("an argument") << QStringList { QStringLiteral("file.txt") } << true << 2
                                 << QString()
                                 << QStringLiteral("corvella: unexpected argument 'file.txt'\n\n")
            + usage;
    // Qt's own options are Qt's: what is left is judged.
    QTest::newRow("Qt's option, then an unknown one")
        << QStringList { QStringLiteral("-reverse"), QStringLiteral("--bogus") } << true << 2
        << QString() << QStringLiteral("corvella: unknown option '--bogus'\n\n") + usage;
}

// Help, the version and a usage error are answered without a window and without the instance
// machinery: with an instance running, it is not asked to come forward; the lock and the socket
// are not even looked for.
void OneInstanceTest::informationOnly()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDisplay);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    Session session(Bus::session);
    QVERIFY(session.ready());
    Started first(session.environment(0));
    WAIT_FOR_VERIFY2(first.log().contains(windowOpen), first.report(), 30000);

    // In a runtime folder of its own, empty, and a bus where the first holds the name.
    QProcessEnvironment environment = session.environment(1);
    if (!withDisplay) {
        for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
            environment.remove(QString::fromLatin1(name));
    }
    Started asked(environment, arguments);
    WAIT_FOR_VERIFY2(!asked.running(), asked.report(), 20000);
    QVERIFY2(asked.exitedWith(status), asked.report());
    QVERIFY2(asked.output().startsWith(output) && (output.isEmpty() == asked.output().isEmpty()),
        qPrintable(asked.output()));
    // Without the debug lines of the category (there must be none).
    QVERIFY2(asked.log().startsWith(errors) && (errors.isEmpty() == asked.log().isEmpty()),
        asked.report());
    QCOMPARE(QDir(session.runtimeFolder(1)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
    QTest::qWait(200);
    QCOMPARE(first.log().count(askedToComeForward), 0);
}

QTEST_GUILESS_MAIN(OneInstanceTest)
#include "tst_oneinstance.moc"
