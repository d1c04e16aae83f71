// SPDX-License-Identifier: MIT
// The application's start, seen from outside on X11 (a virtual X server of the test's own) and
// offscreen.
//
// With a session bus that takes the connection and never answers: a socket that
// reads nothing, or a real bus daemon that has been stopped. On X11 with no accessibility bus named
// on the root window, Qt's accessibility bridge asks the session bus as the first window is made;
// offscreen, the first notice would. Either way the window must come up as quickly as with no
// bus at all (give or take the start's look at the bus), and its GUI thread keep turning. The
// application here is the quit probe: it says when its window was shown, posts a notice, and says
// the longest pause of its event loop.
//
// With a home whose name is not UTF-8: Qt reads it as text, and would make its caches in a folder
// of that mangled name beside the real one.
#include "SessionBuses.h"
#include "Waits.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <dirent.h>
#include <sys/stat.h>

namespace {

enum class Bus { none, hungSocket, stoppedDaemon };

// What one start of the probe said.
struct Start
{
    qint64 shownMs = -1;
    qint64 longestPauseMs = -1;
    QString error;
};

} // namespace

Q_DECLARE_METATYPE(Bus)

class AppStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowComesUpAndKeepsTurning_data();
    void windowComesUpAndKeepsTurning();
    void oddHomeGetsNothingMade_data();
    void oddHomeGetsNothingMade();

private:
    // Starts the probe on platform (with display, for xcb) and the bus at busAddress; with the
    // home named by homeBytes when given.
    Start startProbe(
        const QString &platform, const QString &busAddress, const QByteArray &homeBytes = {});

    std::optional<TestBuses::VirtualDisplay> m_display;
    QTemporaryDir m_place;
};

void AppStartTest::initTestCase()
{
    QVERIFY(m_place.isValid());
    m_display.emplace();
    QVERIFY2(!m_display->display().isEmpty(), "no X server (Xvfb) could be started");
}

void AppStartTest::windowComesUpAndKeepsTurning_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<Bus>("bus");
    for (const char *platform : { "xcb", "offscreen" }) {
        QTest::addRow("%s, a socket that never answers", platform)
            << QString::fromLatin1(platform) << Bus::hungSocket;
        QTest::addRow("%s, a stopped bus daemon", platform)
            << QString::fromLatin1(platform) << Bus::stoppedDaemon;
    }
}

Start AppStartTest::startProbe(
    const QString &platform, const QString &busAddress, const QByteArray &homeBytes)
{
    Start start;
    QTemporaryDir home;
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("DISPLAY"), m_display->display());
    environment.remove(QStringLiteral("AT_SPI_BUS"));
    environment.remove(QStringLiteral("QT_ACCESSIBILITY"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("QUITPROBE_OPEN_ONLY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QUITPROBE_WATCH_MS"), QStringLiteral("1500"));
    if (platform == QStringLiteral("xcb") && environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
        // On X11 Qt Quick draws with Mesa's llvmpipe, whose LLVM keeps a few allocations to the
        // end and is unloaded before LeakSanitizer looks, which then cannot even name the library
        // to leave them out. Our own allocations are checked by the same starts offscreen.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    }
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!homeBytes.isEmpty()) {
        // A name that is not UTF-8 cannot pass through Qt's texts: the shell makes it.
        environment.insert(QStringLiteral("PROBE"), QStringLiteral(CORVELLA_QUIT_PROBE));
        QString escaped; // every byte in octal, which the shell's printf turns back into it
        for (const char byte : homeBytes)
            escaped += QStringLiteral("\\%1").arg(uint(uchar(byte)), 3, 8, QLatin1Char('0'));
        environment.insert(QStringLiteral("ODD_HOME"), escaped);
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral("HOME=$(printf \"$ODD_HOME\") exec \"$PROBE\"") });
    } else {
        probe.start(QStringLiteral(CORVELLA_QUIT_PROBE));
    }
    if (!probe.waitForStarted(-1)) {
        start.error = QStringLiteral("the probe did not start");
        return start;
    }
    // Far past any start, and far short of the bus library's own time limit (25 s), past which
    // a waiting GUI thread would go on.
    if (!probe.waitForFinished(Waits::scaled(15000))) {
        probe.kill();
        probe.waitForFinished(-1);
        start.error = QStringLiteral("no end within 15 s; it said: ")
            + QString::fromUtf8(probe.readAllStandardOutput());
        return start;
    }
    const QString said = QString::fromUtf8(probe.readAllStandardOutput());
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        start.error = QStringLiteral("ended with %1; it said: %2").arg(probe.exitCode()).arg(said);
        return start;
    }
    const QRegularExpressionMatch shown
        = QRegularExpression(QStringLiteral("^shown (\\d+)$"), QRegularExpression::MultilineOption)
              .match(said);
    const QRegularExpressionMatch pause = QRegularExpression(
        QStringLiteral("^longest-pause (\\d+)$"), QRegularExpression::MultilineOption)
                                              .match(said);
    if (!shown.hasMatch() || !pause.hasMatch()) {
        start.error = QStringLiteral("said neither when it was shown nor its pauses: ") + said;
        return start;
    }
    start.shownMs = shown.captured(1).toLongLong();
    start.longestPauseMs = pause.captured(1).toLongLong();
    return start;
}

void AppStartTest::windowComesUpAndKeepsTurning()
{
    QFETCH(QString, platform);
    QFETCH(Bus, bus);

    // The same start with no bus at all (nothing listens at the address): the machine's own pace.
    const Start unhindered = startProbe(platform,
        QStringLiteral("unix:path=") + m_place.filePath(QStringLiteral("nobody-listens")));
    QVERIFY2(unhindered.error.isEmpty(), qPrintable(unhindered.error));

    QTemporaryDir busPlace;
    std::optional<TestBuses::HungBus> socket;
    std::optional<TestBuses::BusDaemon> daemon;
    QString address;
    if (bus == Bus::hungSocket) {
        socket.emplace(busPlace.filePath(QStringLiteral("bus")));
        QVERIFY(socket->listening());
        address = socket->address();
    } else {
        daemon.emplace(busPlace.path());
        QVERIFY2(!daemon->address().isEmpty(), "no bus daemon (dbus-daemon) could be started");
        daemon->stop();
        address = daemon->address();
    }
    const Start hindered = startProbe(platform, address);
    QVERIFY2(hindered.error.isEmpty(), qPrintable(hindered.error));
    qInfo("shown after %lld ms (%lld ms with no bus); longest pause of the GUI thread %lld ms",
        hindered.shownMs, unhindered.shownMs, hindered.longestPauseMs);

    // The start's look at the bus waits half a second at most; the rest is slack for a busy
    // machine.
    QVERIFY2(hindered.shownMs <= std::max(qint64(Waits::scaled(2000)), unhindered.shownMs + 1500),
        qPrintable(QStringLiteral("shown after %1 ms, against %2 ms with no bus")
                       .arg(hindered.shownMs)
                       .arg(unhindered.shownMs)));
    // A GUI thread that waited for the bus would pause for the bus library's 25 s; the bound
    // leaves room for a loaded machine's scheduling.
    QVERIFY2(hindered.longestPauseMs < Waits::scaled(1000),
        qPrintable(QStringLiteral("the GUI thread paused for %1 ms").arg(hindered.longestPauseMs)));
}

void AppStartTest::oddHomeGetsNothingMade_data()
{
    QTest::addColumn<QString>("platform");
    QTest::newRow("xcb") << QStringLiteral("xcb");
    QTest::newRow("offscreen") << QStringLiteral("offscreen");
}

void AppStartTest::oddHomeGetsNothingMade()
{
    QFETCH(QString, platform);
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QByteArray home = QFile::encodeName(place.path()) + "/h\xe9me";
    QCOMPARE(::mkdir(home.constData(), 0700), 0);
    // Removed by its bytes: the temporary folder's own clean-up would not find it by name.
    const auto removeHome = qScopeGuard([&home] { ::rmdir(home.constData()); });

    const Start start = startProbe(platform,
        QStringLiteral("unix:path=") + m_place.filePath(QStringLiteral("nobody-listens")), home);
    QVERIFY2(start.error.isEmpty(), qPrintable(start.error));

    // The window was drawn: whatever Qt keeps between starts would be there now. Listed by the
    // bytes of the names, which Qt's texts would not keep.
    QByteArrayList made;
    const auto list = [&made](const QByteArray &folder, const auto &self) -> void {
        DIR *entries = ::opendir(folder.constData());
        if (!entries)
            return;
        while (const dirent *entry = ::readdir(entries)) {
            const QByteArray name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            made.append(folder + '/' + name);
            self(folder + '/' + name, self);
        }
        ::closedir(entries);
    };
    list(QFile::encodeName(place.path()), list);
    QCOMPARE(made, QByteArrayList { home });
}

QTEST_GUILESS_MAIN(AppStartTest)

#include "tst_appstart.moc"
