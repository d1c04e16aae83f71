// SPDX-License-Identifier: MIT
// Several windows and processes on one patch home: each follows what the others change, and one
// run at a time switches the patch, whoever asks.
#include "Background.h"
#include "FakeNode.h"
#include "Notices.h"
#include "PatchController.h"
#include "RunLock.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QScopeGuard>

#include <csignal>
#include <optional>
#include <variant>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int runTimeoutMs = 30000;
// What arrives by a change notification: far less in fact, with room for a loaded machine. The
// test platform's refresh timer never ticks, so nothing but the notification can bring it.
constexpr int followTimeoutMs = 5000;

const QString antigravity = QStringLiteral("Antigravity");

// A home whose patch is on as far as the files and the service manager go.
void switchedOnOnDisk(const TestPlatform &world)
{
    world.installFakeLaunchctl();
    world.writePlist();
    world.writeUserConfig(R"({"enabled": true, "preset": "parchment", "darkPreset": "onyx"})");
}

// A patch on, the editor running, and the doctor confirming it, checked five times a second.
void checkedWhileItRuns(TestPlatform &world, const FakeNode &node)
{
    world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// installed\n");
    switchedOnOnDisk(world);
    world.setRunningApplications({ { antigravity, {} } });
    world.setRefreshInterval(std::chrono::milliseconds(200));
    node.setOutput(QStringLiteral("doctor"), DoctorReports::confirmed);
}

// Another process's run: the exclusion taken as any holder takes it.
RunLock heldElsewhere(const TestPlatform &world, RunKind kind)
{
    std::variant<RunLock, RunKind> taken = RunLock::tryTake(world.patchHome(), kind);
    if (!std::holds_alternative<RunLock>(taken))
        return RunLock();
    return std::get<RunLock>(std::move(taken));
}

// Where notices would go, recorded.
class RecordingSink : public NoticeSink
{
public:
    using NoticeSink::NoticeSink;
    void post(const QString &body) override { posted.append(body); }
    void withdraw() override { ++withdrawn; }
    QStringList posted;
    int withdrawn = 0;
};

} // namespace

class TestSharedTruth : public QObject
{
    Q_OBJECT

private slots:
    // A window follows the configuration that another process or window edits: written in
    // place, replaced under its name, or made where there was none.
    void configurationEditedElsewhere_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("existedBefore");
        QTest::newRow("written in place") << false << true;
        QTest::newRow("replaced under its name") << true << true;
        QTest::newRow("made where there was none") << false << false;
    }

    void configurationEditedElsewhere()
    {
        QFETCH(bool, replaced);
        QFETCH(bool, existedBefore);

        TestPlatform world;
        world.installFakeLaunchctl();
        world.writePlist();
        if (existedBefore)
            world.writeUserConfig(R"({"enabled": false})");
        PatchController window(world.platform());
        QCOMPARE(window.isEnabled(), false);
        QCOMPARE(window.statusMessage(), Texts::off);

        const QByteArray on
            = R"({"enabled": true, "preset": "claude-desktop", "darkPreset": "claude-warm"})";
        if (replaced) {
            const QString fresh = world.userConfigPath() + QStringLiteral(".new");
            world.writeFile(fresh, on);
            QVERIFY(std::rename(QFile::encodeName(fresh).constData(),
                        QFile::encodeName(world.userConfigPath()).constData())
                == 0);
        } else {
            world.writeUserConfig(on);
        }
        WAIT_FOR_COMPARE(window.isEnabled(), true, followTimeoutMs);
        QCOMPARE(window.dayPreset(), DayPreset::claudeWhite);
        QCOMPARE(window.nightPreset(), NightPreset::claudeWarm);
        QCOMPARE(window.statusMessage(), Texts::onWaiting);

        // And back off: the switch never stays where the files contradict it.
        world.writeUserConfig(R"({"enabled": false, "preset": "claude-desktop"})");
        WAIT_FOR_COMPARE(window.isEnabled(), false, followTimeoutMs);
        QCOMPARE(window.statusMessage(), Texts::off);
    }

    // A change that alters nothing the window shows leaves its status line, and its check, alone.
    void unrelatedChangeKeepsTheStatus()
    {
        TestPlatform world;
        switchedOnOnDisk(world);
        PatchController window(world.platform());
        QCOMPARE(window.statusMessage(), Texts::onWaiting);
        QSignalSpy statusChanges(&window, &PatchController::statusMessageChanged);
        world.writeUserConfig(
            R"({"enabled": true, "preset": "parchment", "darkPreset": "onyx", "other": 1})");
        // The change is looked at (the service manager is asked again), and nothing follows.
        const int queriesBefore = int(world.launchctlCalls().size());
        WAIT_FOR_VERIFY(world.launchctlCalls().size() > queriesBefore, followTimeoutMs);
        QTest::qWait(300);
        QCOMPARE(statusChanges.size(), 0);
    }

    // A run under way elsewhere is shown running, in a window open before it began and in one
    // opened during it, with that run's own progress text; the switch takes no second run; when
    // it ends, every window shows the outcome.
    void runElsewhereIsShown_data()
    {
        QTest::addColumn<RunKind>("kind");
        QTest::addColumn<QString>("progress");
        QTest::newRow("enabling") << RunKind::enabling << Texts::enabling;
        QTest::newRow("disabling") << RunKind::disabling << Texts::disabling;
    }

    void runElsewhereIsShown()
    {
        QFETCH(RunKind, kind);
        QFETCH(QString, progress);

        TestPlatform world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// installed\n");
        world.installFakeLaunchctl();
        PatchController openBefore(world.platform());
        openBefore.setObjectName(QStringLiteral("open before"));
        QCOMPARE(openBefore.isBusy(), false);

        RunLock run = heldElsewhere(world, kind);
        QVERIFY(run.fd() >= 0);
        PatchController openDuring(world.platform());
        for (PatchController *window : { &openBefore, &openDuring }) {
            WAIT_FOR_COMPARE(window->isBusy(), true, followTimeoutMs);
            QCOMPARE(window->statusMessage(), progress);
        }

        // The stale switch runs nothing.
        openBefore.toggleEnabled(true);
        openDuring.toggleEnabled(false);
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(openBefore.isBusy(), true);
        QCOMPARE(openBefore.statusMessage(), progress);

        // The run elsewhere ends with the patch on.
        world.writePlist();
        world.writeUserConfig(R"({"enabled": true})");
        run.release();
        for (PatchController *window : { &openBefore, &openDuring }) {
            WAIT_FOR_COMPARE(window->isBusy(), false, followTimeoutMs);
            QCOMPARE(window->isEnabled(), true);
            QCOMPARE(window->statusMessage(), Texts::onWaiting);
        }
        QCOMPARE(node.runs(), QList<QStringList>());
    }

    // A run that ends is over at once, even while another thread of the same process is starting a
    // child, which holds a copy of every descriptor until it closes them (here: a child that
    // holds them for a while). Before, the exclusion stayed held, nameless, for as long as the
    // child had its copy, and a look in that time saw a run under way, "enabling".
    void releasedRunIsOverWhileAChildHoldsItsDescriptor()
    {
        TestPlatform world;
        RunLock run = heldElsewhere(world, RunKind::disabling);
        QVERIFY(run.fd() >= 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        const auto endChild = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        QCOMPARE(runUnderWay(world.patchHome()), std::optional(RunKind::disabling));
        run.release();
        QCOMPARE(runUnderWay(world.patchHome()), std::nullopt);
        std::variant<RunLock, RunKind> next
            = RunLock::tryTake(world.patchHome(), RunKind::enabling);
        QVERIFY(std::holds_alternative<RunLock>(next));
    }

    // A switch that meets a run elsewhere waits for it when asked to (corvellactl), then runs:
    // one run after the other, never one inside the other.
    void switchWaitsForTheRunElsewhere()
    {
        TestPlatform world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// installed\n");
        world.installFakeLaunchctl();
        PatchController companion(world.platform());
        companion.setWaitsForRunsElsewhere(true);
        QSignalSpy waiting(&companion, &PatchController::waitingForRunElsewhere);
        QSignalSpy finished(&companion, &PatchController::runFinished);

        // Taken elsewhere just as the switch is asked for, before any change has been seen.
        RunLock again = heldElsewhere(world, RunKind::enabling);
        QVERIFY(again.fd() >= 0);
        companion.toggleEnabled(false);
        WAIT_FOR_COMPARE(waiting.size(), 1, runTimeoutMs);
        QCOMPARE(waiting.first().first().toBool(), true);
        QTest::qWait(300);
        QCOMPARE(node.runs(), QList<QStringList>());
        again.release();
        WAIT_FOR_COMPARE(finished.size(), 1, runTimeoutMs);
        QCOMPARE(node.runsWith(QStringLiteral("uninstall")).size(), 1);
        QCOMPARE(runUnderWay(world.patchHome()), std::nullopt);
    }

    // A patch switched off by any process posts no loss notice, and takes down one that shows.
    void switchedOffElsewhereIsNoLoss()
    {
        TestPlatform world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        checkedWhileItRuns(world, node);

        PatchController window(world.platform());
        RecordingSink sink;
        LossNotices notices(&window, &sink, [] { return false; });
        WAIT_FOR_COMPARE(window.statusMessage(), confirmedMessage(), runTimeoutMs);

        // Lost: two checks say so, and the notice goes up.
        node.setOutput(QStringLiteral("doctor"), DoctorReports::unreachable);
        WAIT_FOR_COMPARE(sink.posted.size(), 1, runTimeoutMs);
        QVERIFY(sink.posted.first().startsWith(NoticeTexts::lostPrefix));

        // Switched off elsewhere while the checks keep saying it is lost.
        world.writeUserConfig(R"({"enabled": false})");
        WAIT_FOR_COMPARE(window.isEnabled(), false, followTimeoutMs);
        QVERIFY(sink.withdrawn >= 1);
        QTest::qWait(1000);
        QCOMPARE(sink.posted.size(), 1);
        QCOMPARE(window.statusMessage(), Texts::off);
    }

    // One loss gives one notice, however many windows watch the patch.
    void oneLossOneNotice()
    {
        TestPlatform world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        checkedWhileItRuns(world, node);

        RecordingSink desktop;
        SharedNotices shared(&desktop);
        PatchController first(world.platform());
        PatchController second(world.platform());
        LossNotices firstNotices(&first, &shared, [] { return false; });
        LossNotices secondNotices(&second, &shared, [] { return false; });
        for (PatchController *window : { &first, &second })
            WAIT_FOR_COMPARE(window->statusMessage(), confirmedMessage(), runTimeoutMs);

        node.setOutput(QStringLiteral("doctor"), DoctorReports::unreachable);
        QSignalSpy firstVerdicts(&first, &PatchController::liveVerdictArrived);
        QSignalSpy secondVerdicts(&second, &PatchController::liveVerdictArrived);
        // Both windows have seen the loss often enough to tell it, and more.
        WAIT_FOR_VERIFY(firstVerdicts.size() >= 4 && secondVerdicts.size() >= 4, runTimeoutMs);
        QCOMPARE(desktop.posted.size(), 1);
        QVERIFY(desktop.posted.first().startsWith(NoticeTexts::lostPrefix));

        // Back: one word of it.
        node.setOutput(QStringLiteral("doctor"), DoctorReports::confirmed);
        firstVerdicts.clear();
        secondVerdicts.clear();
        WAIT_FOR_VERIFY(firstVerdicts.size() >= 2 && secondVerdicts.size() >= 2, runTimeoutMs);
        QCOMPARE(desktop.posted.size(), 2);
        QVERIFY(desktop.posted.last().startsWith(NoticeTexts::restoredPrefix));
    }
};

QTEST_GUILESS_MAIN(TestSharedTruth)
#include "tst_sharedtruth.moc"
