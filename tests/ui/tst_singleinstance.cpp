// SPDX-License-Identifier: MIT
// The instance machinery in this process, which is the first instance: the real window as the
// shell opens it, the program itself as the later start. Run twice: under a session bus of its
// own (dbus-run-session), and with CORVELLA_TEST_NO_BUS set, where the bus's address leads
// nowhere.
#include "AppShell.h"
#include "SingleInstance.h"
#include "Waits.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

// Set in main(), before the application starts.
bool withBus = false;
QString runtimeFolder;

const QString lockFile = QStringLiteral("/io.corvella.Corvella.lock");

// Whether the lock file can be locked now by someone else than its holder.
bool lockIsFree()
{
    const QByteArray path = QFile::encodeName(runtimeFolder + lockFile);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

// A window of someone else's, which the test makes active first.
bool activateDecoy(QWindow &decoy)
{
    decoy.resize(100, 100);
    decoy.show();
    decoy.requestActivate();
    return QTest::qWaitFor(
        [&decoy] { return QGuiApplication::focusWindow() == &decoy; }, Waits::scaled(10000));
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartBringsTheWindowForward();
    void applicationInterface_data();
    void applicationInterface();
    void lockGoesWithItsHolder();
    void privateFolder_data();
    void privateFolder();
};

void SingleInstanceTest::initTestCase()
{
    QCOMPARE(QDBusConnection::sessionBus().isConnected(), withBus);
}

// The program started while this process is the instance: it ends with status 0 and this
// process's window, behind another one a moment ago, is the active one.
void SingleInstanceTest::secondStartBringsTheWindowForward()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    SingleInstance instance;
    QCOMPARE(instance.claim(), SingleInstance::Claim::first);
    connect(&instance, &SingleInstance::activationRequested, &shell, &AppShell::bringToFront);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWindow decoy;
    QVERIFY(activateDecoy(decoy));

    QProcess second;
    const auto stop = qScopeGuard([&second] {
        second.kill();
        second.waitForFinished(-1);
    });
    second.start(QStringLiteral(CORVELLA_PROGRAM), QStringList());
    // Not waitForFinished: the answer comes from this event loop.
    WAIT_FOR_VERIFY(second.state() == QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    WAIT_FOR_VERIFY(QGuiApplication::focusWindow() == window, 10000);
    QCOMPARE(shell.windows().size(), 1);
}

void SingleInstanceTest::applicationInterface_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("answered"); // with a reply, not an error
    QTest::addColumn<bool>("forward");

    QTest::newRow("Activate") << QStringLiteral("Activate") << QVariantList { QVariantMap() }
                              << true << true;
    // Nothing to open: the window comes forward.
    QTest::newRow("Open") << QStringLiteral("Open")
                          << QVariantList { QStringList { QStringLiteral("file:///tmp/a.txt") },
                                 QVariantMap() }
                          << true << true;
    QTest::newRow("ActivateAction")
        << QStringLiteral("ActivateAction")
        << QVariantList { QStringLiteral("quit"), QVariantList(), QVariantMap() } << false << false;
}

// The freedesktop Application interface under the application's id, called as the desktop calls
// it: over the bus, with the interface's own signatures.
void SingleInstanceTest::applicationInterface()
{
    if (!withBus)
        QSKIP("no session bus in this run");
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, answered);
    QFETCH(bool, forward);

    QQmlEngine engine;
    AppShell shell(&engine);
    SingleInstance instance;
    QCOMPARE(instance.claim(), SingleInstance::Claim::first);
    connect(&instance, &SingleInstance::activationRequested, &shell, &AppShell::bringToFront);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWindow decoy;
    QVERIFY(activateDecoy(decoy));

    // A connection of its own, so that the call crosses the bus.
    const QString callerName = QStringLiteral("caller");
    const auto dropCaller
        = qScopeGuard([&callerName] { QDBusConnection::disconnectFromBus(callerName); });
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, callerName);
    QVERIFY(caller.isConnected());
    QDBusMessage call = QDBusMessage::createMethodCall(SingleInstance::applicationId,
        SingleInstance::objectPath, QStringLiteral("org.freedesktop.Application"), method);
    call.setArguments(arguments);
    QDBusPendingCall pending = caller.asyncCall(call);
    WAIT_FOR_VERIFY(pending.isFinished(), 10000);
    QVERIFY2(pending.isError() != answered, qPrintable(pending.error().message()));
    if (forward) {
        WAIT_FOR_VERIFY(QGuiApplication::focusWindow() == window, 10000);
    } else {
        QTest::qWait(200);
        QCOMPARE(QGuiApplication::focusWindow(), &decoy);
    }
}

// The lock is the holder's alone: released when it goes, even while a program it started (a
// keeper holding a run) lives on.
void SingleInstanceTest::lockGoesWithItsHolder()
{
    QProcess child;
    const auto stopChild = qScopeGuard([&child] {
        child.kill();
        child.waitForFinished(-1);
    });
    {
        SingleInstance holder;
        QCOMPARE(holder.claim(), SingleInstance::Claim::first);
        QVERIFY(!lockIsFree());
        child.start(QStringLiteral("sleep"), { QStringLiteral("60") });
        QVERIFY(child.waitForStarted(-1));
    }
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(lockIsFree());

    // And the next instance takes it.
    SingleInstance next;
    QCOMPARE(next.claim(), SingleInstance::Claim::first);
    QVERIFY(!lockIsFree());
}

void SingleInstanceTest::privateFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("missing, made") << QStringLiteral("missing") << true << true;
    QTest::newRow("missing, not to be made") << QStringLiteral("missing") << false << false;
    QTest::newRow("ours, private") << QStringLiteral("private") << true << true;
    QTest::newRow("ours, open to the group") << QStringLiteral("group") << true << false;
    QTest::newRow("ours, writable by all") << QStringLiteral("world") << true << false;
    QTest::newRow("a link to a private folder of ours") << QStringLiteral("link") << true << false;
    QTest::newRow("a file") << QStringLiteral("file") << true << false;
    QTest::newRow("someone else's") << QStringLiteral("foreign") << true << false;
}

// Where the lock and the socket may live: a real folder of this user's that nobody else can
// enter, made private when missing. In /tmp anybody may have taken the name first.
void SingleInstanceTest::privateFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, create);
    QFETCH(bool, accepted);

    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString path = place.filePath(QStringLiteral("corvella-test"));
    const QByteArray name = QFile::encodeName(path);
    const QString target = place.filePath(QStringLiteral("elsewhere"));
    if (kind == u"private" || kind == u"group" || kind == u"world" || kind == u"foreign") {
        QCOMPARE(::mkdir(name.constData(), 0700), 0);
        if (kind == u"group")
            QCOMPARE(::chmod(name.constData(), 0750), 0);
        if (kind == u"world")
            QCOMPARE(::chmod(name.constData(), 0777), 0);
        if (kind == u"foreign") {
            if (::geteuid() != 0)
                QSKIP("giving a folder away takes root");
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        }
    } else if (kind == u"link") {
        QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
        QVERIFY(QFile::link(target, path));
    } else if (kind == u"file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path)));
    const QString checked = SingleInstance::checkedPrivateFolder(path, create);
    QCOMPARE(checked, accepted ? path : QString());
    if (accepted) {
        struct stat status = {};
        QCOMPARE(::lstat(name.constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
    }
}

int main(int argc, char *argv[])
{
    // Every controller reads the patch home under $HOME, and the instance's lock and socket live
    // in $XDG_RUNTIME_DIR: throwaway ones, which the program started by the test shares.
    QTemporaryDir home;
    QTemporaryDir runtime;
    if (!home.isValid() || !runtime.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    runtimeFolder = runtime.path();
    withBus = !qEnvironmentVariableIsSet("CORVELLA_TEST_NO_BUS");
    if (!withBus) {
        qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(runtime.filePath(QStringLiteral("no-bus"))));
    }

    AppShell::useControlsStyle();
    AppShell::useLocaleIndependentShaping();
    QGuiApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
