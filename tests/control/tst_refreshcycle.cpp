// SPDX-License-Identifier: MIT
// The refresh cycle: what a refresh derives from the configuration file and the service manager,
// what a tick looks at, and the timer that ticks.
#include "Background.h"
#include "PatchController.h"
#include "ProcessProbes.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <csignal>

namespace {

using namespace std::chrono_literals;

// The resting status lines exactly as the user reads them: the refresh's own texts.
namespace Status {
// Shown whenever a refresh counts the patch as off: in the refresh table that covers a missing,
// truncated or non-object file, a disabled flag, a missing property list, an agent that is not
// loaded, and a launchctl that cannot start.
const QString off = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");
// Shown when the file says enabled, the property list exists and the agent query succeeds, but
// Antigravity is not among the running applications.
const QString onWaiting = QStringLiteral("已开启 · 等待 Antigravity 启动（启动后自动汉化）");
// Shown when the patch is on and Antigravity is running, until the live check started by that
// refresh replaces it with its own answer.
const QString onVerifying = QStringLiteral("已开启 · 正在校验 Antigravity 实时汉化状态...");
} // namespace Status

// Ticks that come quickly, where a test waits for the next one.
constexpr std::chrono::milliseconds quickTicks = 20ms;

// The one application World::setRunning lists; whether it is in the list is what
// antigravityRunning() reports in these tests.
const RunningApplication antigravity { QStringLiteral("Antigravity"),
    QStringLiteral("dev.antigravity.app") };
// The arguments the fake launchctl records for one agent query. Tests that never call setUserId
// expect user 501 here, so that is what the TestPlatform reports by default; serviceTarget shows
// the same shape for other ids.
const QStringList launchctlQuery501 { QStringLiteral("print"),
    QStringLiteral("gui/501/com.antigravity.theme") };

// A world with the fake launchctl, no Node.js runtime anywhere, and a font directory that holds
// a recommended font only once fontsInstalled() is called.
struct World
{
    // Each test builds its own World, so files, fake commands and running applications never carry
    // over from one test to the next.
    World()
    {
        // The fake records each call for launchctlCalls(), so a test can tell whether a refresh
        // asked the service manager at all.
        platform.installFakeLaunchctl();
        // With no candidates, every live check in this file ends in Texts::liveNoRuntime.
        platform.setSystemNodeCandidates({});
        // Created empty so the directory exists but holds no font: hasFonts() starts false until
        // fontsInstalled() writes one.
        QDir().mkpath(fonts());
        platform.setFontDirectories({ fonts() });
    }

    // Below the world's own root, so each World has a font directory of its own.
    [[nodiscard]] QString fonts() const { return platform.root() + "/fonts"; }
    // The content is not a real font, yet hasFonts() turns true after this call, so for the
    // controller the named file being there is enough.
    void fontsInstalled() const
    {
        platform.writeFile(fonts() + "/SarasaGothicSC-Regular.ttf", "font");
    }
    // Replaces the whole list: false leaves no running application at all.
    void setRunning(bool running)
    {
        // The controller sees the change at its next refresh or tick, not at once.
        platform.setRunningApplications(
            running ? QList { antigravity } : QList<RunningApplication> {});
    }

    // Owns the temporary root and the fakes; tests take a reference, and each controller gets the
    // Platform from platform.platform().
    TestPlatform platform;
};

} // namespace

// Tests here build a PatchController over a World and check what a refresh, a tick or the timer
// assigns and notifies.
class TestRefreshCycle : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this after every test function, each data row included, so a live check one row
    // starts cannot run on into the next.
    void cleanup()
    {
        // Live checks started by a test run on their own threads: none may outlive it.
        WAIT_UNTIL_NO_BACKGROUND_WORK(30000);
    }

    // The rows show the rule: the agent is queried whenever something exists at the property list
    // path, whatever the file says; the patch counts as on only if the file is a JSON object with
    // enabled true, that path exists and the query exits 0; running then picks between waiting and
    // verifying.
    void refresh_data()
    {
        QTest::addColumn<QByteArray>("config"); // empty: no file
        QTest::addColumn<QString>("plist"); // "file", "directory" or "none"
        // A status of 0 means the agent is loaded; 113 stands for a refusal that the log must
        // record.
        QTest::addColumn<int>("launchctlStatus"); // -1: no launchctl to start
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("queried");

        const QByteArray on = "{\"enabled\": true}";
        const QByteArray off = "{\"enabled\": false}";

        // No file means off, but the agent is still queried because the property list exists.
        QTest::newRow("no file, agent loaded")
            << QByteArray() << "file" << 0 << true << false << Status::off << true;
        QTest::newRow("no file, no agent")
            << QByteArray() << "none" << 0 << false << false << Status::off << false;
        // The file says on, yet without a property list there is no query and the patch is off.
        QTest::newRow("enabled, no property list")
            << on << "none" << 0 << true << false << Status::off << false;
        QTest::newRow("disabled, agent loaded")
            << off << "file" << 0 << true << false << Status::off << true;
        QTest::newRow("disabled, agent not loaded")
            << off << "file" << 113 << false << false << Status::off << true;
        QTest::newRow("enabled, agent not loaded")
            << on << "file" << 113 << true << false << Status::off << true;
        // The fake launchctl is removed, so nothing records a call, and the log stays empty as
        // well.
        QTest::newRow("enabled, launchctl cannot start")
            << on << "file" << -1 << true << false << Status::off << false;
        QTest::newRow("enabled, loaded, not running")
            << on << "file" << 0 << false << true << Status::onWaiting << true;
        QTest::newRow("enabled, loaded, running")
            << on << "file" << 0 << true << true << Status::onVerifying << true;
        // Something at the path counts as present even when it is a directory: this row is on.
        QTest::newRow("property list is a directory")
            << on << "directory" << 0 << false << true << Status::onWaiting << true;
        // A truncated object and a top-level array both count as off, though the agent is still
        // queried.
        QTest::newRow("invalid file, agent loaded") << QByteArray("{\"enabled\": true") << "file"
                                                    << 0 << true << false << Status::off << true;
        QTest::newRow("array file, agent loaded") << QByteArray("[{\"enabled\": true}]") << "file"
                                                  << 0 << true << false << Status::off << true;
    }

    void refresh()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, plist);
        QFETCH(int, launchctlStatus);
        QFETCH(bool, running);
        QFETCH(bool, enabled);
        QFETCH(QString, status);
        QFETCH(bool, queried);

        World world;
        TestPlatform &platform = world.platform;
        // An empty config column means no file is written at all.
        if (!config.isEmpty())
            platform.writeUserConfig(config);
        if (plist == "file")
            platform.writePlist();
        else if (plist == "directory")
            QVERIFY(QDir().mkpath(platform.plistPath()));
        // Removing the fake makes the query impossible to start; otherwise the fake exits with the
        // row's status.
        if (launchctlStatus < 0)
            QVERIFY(QFile::remove(platform.launchctl()));
        else
            platform.setLaunchctlStatus(launchctlStatus);
        world.setRunning(running);

        // The world's timer never ticks: only the refresh inside construction can start a live
        // check.
        PatchController controller(platform.platform());
        QCOMPARE(controller.isEnabled(), enabled);
        QCOMPARE(controller.statusMessage(), status);
        QCOMPARE(controller.antigravityRunning(), running);
        QCOMPARE(controller.isBusy(), false);
        QVERIFY(controller.errorText().isNull());
        // Comparing the full list shows construction made at most one query and no other call.
        QCOMPARE(platform.launchctlCalls(), queried ? launchctlQuery501 : QStringList());

        // The service manager's refusal is a failed command like any other.
        const QByteArray log = TestPlatform::readFile(platform.logFile());
        // A non-zero exit is logged with its arguments; a successful query leaves the log empty.
        if (queried && launchctlStatus != 0)
            QVERIFY2(log.contains(" print gui/501/com.antigravity.theme -> exit 113\n"),
                log.constData());
        else
            QCOMPARE(log, QByteArray());

        // On and running: a live check has started. With no runtime to be found it answers so.
        if (enabled && running)
            WAIT_FOR_COMPARE(controller.statusMessage(), Texts::liveNoRuntime, 30000);
    }

    // A service manager that never answers holds the window up for its deadline only: the
    // query is ended, the agent counts as not loaded and the record says why.
    void stuckServiceQuery_data()
    {
        // The script's own pid is written first, so the test can later check that the process it
        // became was ended.
        QTest::addColumn<QString>("body");
        // exec replaces the shell with sleep, so the recorded pid is the process that hangs.
        QTest::newRow("never exits") << "exec sleep 60";
        // A stopped process neither exits nor can run on by itself: the query must still be ended
        // by its deadline.
        QTest::newRow("stops itself") << "kill -STOP $$";
    }

    void stuckServiceQuery()
    {
        QFETCH(QString, body);

        World world;
        TestPlatform &platform = world.platform;
        const QString pidFile = platform.root() + "/launchctl.pid";
        // This replaces the recording fake, so the test checks the log rather than
        // launchctlCalls().
        platform.writeScript(
            platform.launchctl(), QStringLiteral("echo $$ > '%1'\n").arg(pidFile) + body);
        // 500 ms here, against the 5000 ms bound checked below, shows the deadline, not some
        // longer wait, ends the query.
        platform.setServiceQueryDeadline(std::chrono::milliseconds(500));
        platform.writeUserConfig("{\"enabled\": true}");
        platform.writePlist();
        world.setRunning(true);

        // Should the query never be ended, this ends it, so that the test itself ends.
        std::atomic<bool> done { false };
        // Polls for up to 300 × 50 ms = 15 s; it kills only if construction has still not returned
        // by then.
        std::thread watchdog([&] {
            for (int i = 0; i < 300 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The pid > 1 check skips 0 from an empty or unreadable file, since kill with pid 0
            // would signal this whole process group.
            const int pid = TestPlatform::readFile(pidFile).trimmed().toInt();
            if (!done.load() && pid > 1)
                ::kill(pid, SIGKILL);
        });
        QElapsedTimer clock;
        clock.start();
        // The refresh inside construction runs the query, so construction's duration is the time
        // the window waits.
        auto controller = std::make_unique<PatchController>(platform.platform());
        const qint64 elapsed = clock.elapsed();
        // Set right after construction, so the watchdog finishes within one 50 ms sleep and kills
        // nothing.
        done.store(true);
        watchdog.join();

        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        // An ended query counts as not loaded, so an enabled file still gives off.
        QCOMPARE(controller->isEnabled(), false);
        QCOMPARE(controller->statusMessage(), Status::off);
        QVERIFY(ProcessProbes::ended(TestPlatform::readFile(pidFile).trimmed().toInt()));
        const QByteArray log = TestPlatform::readFile(platform.logFile());
        // The log ends with the command's line followed by a line saying it outlived its 500 ms
        // limit.
        QVERIFY2(log.endsWith(" print gui/501/com.antigravity.theme -> exit 9\n\n"
                              "[ended: still running after its time limit of 500 ms]\n"),
            log.constData());
    }

    // Only JSON true or a number equal to 1 counts as on: "1.0" does, but 2, -1, 0.5, strings,
    // null, arrays and objects do not.
    void enabledFlag_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("1.0") << QByteArray("1.0") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("-1") << QByteArray("-1") << false;
        QTest::newRow("0.5") << QByteArray("0.5") << false;
        QTest::newRow("\"true\"") << QByteArray("\"true\"") << false;
        QTest::newRow("\"1\"") << QByteArray("\"1\"") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("[true]") << QByteArray("[true]") << false;
        QTest::newRow("{}") << QByteArray("{\"on\": true}") << false;
    }

    void enabledFlag()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);

        World world;
        // The value is spliced in raw, so each row tests a JSON type rather than a string.
        world.platform.writeUserConfig("{\"preset\": \"parchment\", \"enabled\": " + value + "}");
        world.platform.writePlist();
        PatchController controller(world.platform.platform());
        QCOMPARE(controller.isEnabled(), enabled);
        QCOMPARE(controller.statusMessage(), enabled ? Status::onWaiting : Status::off);
        // The query happens whether the flag is on or off, because the property list is there.
        QCOMPARE(world.platform.launchctlCalls(), launchctlQuery501);
    }

    // The target carries the user id in decimal, up to the largest 32-bit unsigned value, with no
    // sign and no wrap.
    void serviceTarget_data()
    {
        QTest::addColumn<uint>("userId");
        QTest::addColumn<QString>("target");
        QTest::newRow("0") << 0u << "gui/0/com.antigravity.theme";
        QTest::newRow("501") << 501u << "gui/501/com.antigravity.theme";
        QTest::newRow("1000000") << 1000000u << "gui/1000000/com.antigravity.theme";
        QTest::newRow("largest") << 4294967295u << "gui/4294967295/com.antigravity.theme";
    }

    void serviceTarget()
    {
        QFETCH(uint, userId);
        QFETCH(QString, target);

        World world;
        world.platform.setUserId(userId);
        world.platform.writeUserConfig("{\"enabled\": true}");
        world.platform.writePlist();
        PatchController controller(world.platform.platform());
        // The parentheses keep the list's comma from splitting the QCOMPARE macro's arguments.
        QCOMPARE(world.platform.launchctlCalls(), (QStringList { "print", target }));
        QVERIFY(controller.isEnabled());
    }

    // Each refresh reads the presets anew; only a raw value matched exactly replaces one.
    void presetsRead_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<DayPreset>("day");
        QTest::addColumn<NightPreset>("night");

        // Before each row the controller shows vintageParchment and claudeWarm.
        QTest::newRow("both recognised")
            << QByteArray("{\"preset\": \"high-contrast\", \"darkPreset\": \"onyx\"}")
            << DayPreset::highContrast << NightPreset::onyx;
        // Only the day preset is replaced; the night one keeps its earlier value.
        QTest::newRow("claude-desktop") << QByteArray("{\"preset\": \"claude-desktop\"}")
                                        << DayPreset::claudeWhite << NightPreset::claudeWarm;
        // Matching is case-sensitive, and each key is read on its own: the day value is rejected
        // while darkPreset still applies.
        QTest::newRow("High-Contrast")
            << QByteArray("{\"preset\": \"High-Contrast\", \"darkPreset\": \"onyx\"}")
            << DayPreset::vintageParchment << NightPreset::onyx;
        QTest::newRow("unknown preset") << QByteArray("{\"preset\": \"sepia\"}")
                                        << DayPreset::vintageParchment << NightPreset::claudeWarm;
        QTest::newRow("blank around") << QByteArray("{\"preset\": \" high-contrast\"}")
                                      << DayPreset::vintageParchment << NightPreset::claudeWarm;
        QTest::newRow("case name") << QByteArray("{\"preset\": \"highContrast\"}")
                                   << DayPreset::vintageParchment << NightPreset::claudeWarm;
        // A darkPreset that is not a string is ignored without stopping preset from being applied.
        QTest::newRow("darkPreset a number")
            << QByteArray("{\"preset\": \"high-contrast\", \"darkPreset\": 0}")
            << DayPreset::highContrast << NightPreset::claudeWarm;
        QTest::newRow("darkPreset in an array")
            << QByteArray("{\"darkPreset\": [\"onyx\"]}") << DayPreset::vintageParchment
            << NightPreset::claudeWarm;
        QTest::newRow("nulls") << QByteArray("{\"preset\": null, \"darkPreset\": null}")
                               << DayPreset::vintageParchment << NightPreset::claudeWarm;
        // An underscore instead of the hyphen is not recognised.
        QTest::newRow("claude_warm") << QByteArray("{\"darkPreset\": \"claude_warm\"}")
                                     << DayPreset::vintageParchment << NightPreset::claudeWarm;
        // A missing or unparseable file keeps both presets rather than resetting them.
        QTest::newRow("file gone")
            << QByteArray() << DayPreset::vintageParchment << NightPreset::claudeWarm;
        QTest::newRow("file not JSON")
            << QByteArray("preset: onyx") << DayPreset::vintageParchment << NightPreset::claudeWarm;
    }

    void presetsRead()
    {
        QFETCH(QByteArray, config);
        QFETCH(DayPreset, day);
        QFETCH(NightPreset, night);

        World world;
        // These two raw values set vintageParchment and claudeWarm, as the two checks after
        // construction show.
        world.platform.writeUserConfig(
            "{\"preset\": \"parchment\", \"darkPreset\": \"claude-warm\"}");
        PatchController controller(world.platform.platform());
        QCOMPARE(controller.dayPreset(), DayPreset::vintageParchment);
        QCOMPARE(controller.nightPreset(), NightPreset::claudeWarm);

        if (config.isEmpty())
            QVERIFY(QFile::remove(world.platform.userConfigPath()));
        else
            world.platform.writeUserConfig(config);
        // Spies made after construction count only what refreshState() itself assigns.
        QSignalSpy daySpy(&controller, &PatchController::dayPresetChanged);
        QSignalSpy nightSpy(&controller, &PatchController::nightPresetChanged);
        controller.refreshState();
        QCOMPARE(controller.dayPreset(), day);
        QCOMPARE(controller.nightPreset(), night);
        // A value not recognised is not assigned at all.
        QCOMPARE(daySpy.count(), day == DayPreset::vintageParchment ? 0 : 1);
        QCOMPARE(nightSpy.count(), night == NightPreset::claudeWarm ? 0 : 1);
    }

    // Unrecognised values leave the construction defaults, highContrast and onyx, which differ
    // from the values presetsRead starts from.
    void freshControllerDefaults()
    {
        World world;
        // No property list is written, so the patch is off however the file reads.
        world.platform.writeUserConfig("{\"preset\": \"sepia\", \"darkPreset\": \"midnight\"}");
        PatchController controller(world.platform.platform());
        QCOMPARE(controller.dayPreset(), DayPreset::highContrast);
        QCOMPARE(controller.nightPreset(), NightPreset::onyx);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.isBusy(), false);
        QCOMPARE(controller.antigravityRunning(), false);
        QCOMPARE(controller.hasFonts(), false);
        QVERIFY(controller.errorText().isNull());
        QCOMPARE(controller.statusMessage(), Status::off);
    }

    // A refresh that changes nothing still assigns, and so notifies, what it derives.
    void refreshNotifiesUnchangedValues()
    {
        World world;
        world.fontsInstalled();
        world.platform.writeUserConfig(
            "{\"enabled\": true, \"preset\": \"parchment\", \"darkPreset\": \"onyx\"}");
        world.platform.writePlist();
        PatchController controller(world.platform.platform());
        QVERIFY(controller.isEnabled());
        QVERIFY(controller.hasFonts());

        QSignalSpy enabled(&controller, &PatchController::isEnabledChanged);
        QSignalSpy status(&controller, &PatchController::statusMessageChanged);
        QSignalSpy running(&controller, &PatchController::antigravityRunningChanged);
        QSignalSpy fonts(&controller, &PatchController::hasFontsChanged);
        QSignalSpy day(&controller, &PatchController::dayPresetChanged);
        QSignalSpy night(&controller, &PatchController::nightPresetChanged);
        QSignalSpy busy(&controller, &PatchController::isBusyChanged);
        QSignalSpy error(&controller, &PatchController::errorTextChanged);
        // Nothing on disk changed since construction, yet each derived value is assigned and
        // notified once.
        controller.refreshState();

        QCOMPARE(controller.isEnabled(), true);
        QCOMPARE(controller.statusMessage(), Status::onWaiting);
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(status.count(), 1);
        QCOMPARE(running.count(), 1);
        QCOMPARE(fonts.count(), 1);
        QCOMPARE(day.count(), 1);
        QCOMPARE(night.count(), 1);
        // A refresh does not assign busy or the error text, so neither notifies.
        QCOMPARE(busy.count(), 0);
        QCOMPARE(error.count(), 0);
        // Construction and refreshState() each query the agent once.
        QCOMPARE(world.platform.launchctlCalls(), launchctlQuery501 + launchctlQuery501);
    }

    // This machine's controllers tick every 3.5 s.
    void refreshIntervalOfThisMachine() { QCOMPARE(Platform::system()->refreshInterval, 3500ms); }

    // A tick looks at the environment only: it neither reads the file nor asks the service
    // manager, and it leaves the status of a patch that is off alone.
    void tickWhileOff_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("runningBefore");
        QTest::newRow("disabled in the file, Antigravity starts")
            << QByteArray("{\"enabled\": false}") << false;
        QTest::newRow("disabled in the file, Antigravity running")
            << QByteArray("{\"enabled\": false}") << true;
        QTest::newRow("no file") << QByteArray() << false;
    }

    void tickWhileOff()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, runningBefore);

        World world;
        // 20 ms ticks, so the waits below last only a few intervals.
        world.platform.setRefreshInterval(quickTicks);
        if (!config.isEmpty())
            world.platform.writeUserConfig(config);
        world.platform.writePlist();
        world.setRunning(runningBefore);
        // No tick comes before the test waits for one: ticks need the event loop.
        PatchController controller(world.platform.platform());
        QVERIFY(!controller.isEnabled());
        QCOMPARE(controller.hasFonts(), false);
        // Taken after construction, so any later call could only come from a tick.
        const QStringList calls = world.platform.launchctlCalls();

        // Changes a tick must see, and changes only a refresh may see.
        world.setRunning(true);
        world.fontsInstalled();
        world.platform.writeUserConfig(
            "{\"enabled\": true, \"preset\": \"parchment\", \"darkPreset\": \"claude-warm\"}");

        QSignalSpy enabled(&controller, &PatchController::isEnabledChanged);
        QSignalSpy status(&controller, &PatchController::statusMessageChanged);
        QSignalSpy running(&controller, &PatchController::antigravityRunningChanged);
        QSignalSpy fonts(&controller, &PatchController::hasFontsChanged);
        QSignalSpy day(&controller, &PatchController::dayPresetChanged);
        // Each tick assigns hasFonts, so its signal counts the ticks.
        WAIT_FOR_VERIFY(fonts.count() >= 1, 30000);

        // Each tick assigns both, whatever it finds.
        QCOMPARE(running.count(), fonts.count());
        QCOMPARE(controller.antigravityRunning(), true);
        QCOMPARE(controller.hasFonts(), true);
        QCOMPARE(enabled.count(), 0);
        QCOMPARE(status.count(), 0);
        QCOMPARE(day.count(), 0);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Status::off);
        // The original file had no preset, so the default stays; the later file naming parchment
        // is never read by a tick.
        QCOMPARE(controller.dayPreset(), DayPreset::highContrast);
        QCOMPARE(world.platform.launchctlCalls(), calls);
        // A tick while off starts no live check in the background.
        QCOMPARE(backgroundWorkInFlight(), 0);

        // A tick that finds nothing changed still assigns both.
        const qsizetype ticksSoFar = fonts.count();
        // Waits for a further tick after running and fonts already hold their new values.
        WAIT_FOR_VERIFY(fonts.count() > ticksSoFar, 30000);
        QCOMPARE(running.count(), fonts.count());
        QCOMPARE(status.count(), 0);
        QCOMPARE(enabled.count(), 0);
        QCOMPARE(day.count(), 0);
        QCOMPARE(world.platform.launchctlCalls(), calls);
    }

    // While the patch is on, every tick hands over to the live check, which answers for the
    // running Antigravity or waits for it.
    void tickWhileOn_data()
    {
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<bool>("runningAfter");
        QTest::addColumn<QString>("status");
        // Starting, or staying running, leads the live check to answer that no runtime was found.
        QTest::newRow("Antigravity starts") << false << true << Texts::liveNoRuntime;
        // Once Antigravity quits, the status goes back to waiting.
        QTest::newRow("Antigravity quits") << true << false << Status::onWaiting;
        QTest::newRow("Antigravity keeps running") << true << true << Texts::liveNoRuntime;
    }

    void tickWhileOn()
    {
        QFETCH(bool, runningBefore);
        QFETCH(bool, runningAfter);
        QFETCH(QString, status);

        World world;
        world.platform.setRefreshInterval(quickTicks);
        world.platform.writeUserConfig("{\"enabled\": true}");
        world.platform.writePlist();
        world.setRunning(runningBefore);
        PatchController controller(world.platform.platform());
        QVERIFY(controller.isEnabled());
        QCOMPARE(
            controller.statusMessage(), runningBefore ? Status::onVerifying : Status::onWaiting);
        // Taken after construction, so a tick's query would make the list differ.
        const QStringList calls = world.platform.launchctlCalls();

        world.setRunning(runningAfter);
        QSignalSpy statusSpy(&controller, &PatchController::statusMessageChanged);
        // hasFontsChanged again serves as the tick counter.
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        WAIT_FOR_VERIFY(ticks.count() >= 1 && statusSpy.count() >= 1, 30000);
        QCOMPARE(controller.antigravityRunning(), runningAfter);
        // The live check answers on its own thread, so the status is awaited rather than read at
        // once.
        WAIT_FOR_COMPARE(controller.statusMessage(), status, 30000);
        QCOMPARE(controller.isEnabled(), true);
        // Even while the patch is on, ticks never query the service manager.
        QCOMPARE(world.platform.launchctlCalls(), calls);
    }

    // The timer really fires, first one interval after construction and then every interval,
    // and never once the controller is gone.
    void timerTicksUntilDestroyed()
    {
        constexpr std::chrono::milliseconds interval = 200ms;
        World world;
        world.platform.setRefreshInterval(interval);
        // Shared with the lambda's copy, so the counter stays valid for as long as the wrapped
        // call can run.
        auto ticks = std::make_shared<std::atomic<int>>(0);
        // A copy of the world's Platform, so wrapping one call here leaves the world's Platform
        // unchanged.
        auto platform = std::make_shared<Platform>(*world.platform.platform());
        // Every refresh and tick calls findRunningApplication once, so counting calls counts
        // ticks, plus the one inside construction.
        platform->findRunningApplication = [inner = platform->findRunningApplication, ticks](
                                               const RunningApplicationMatcher &matches) {
            ticks->fetch_add(1);
            return inner(matches);
        };

        QElapsedTimer clock;
        clock.start();
        auto controller = std::make_unique<PatchController>(platform);
        QCOMPARE(ticks->load(), 1); // the refresh inside construction

        WAIT_FOR_VERIFY(ticks->load() >= 2, 30000);
        const qint64 first = clock.elapsed();
        // The first tick comes no sooner than one interval after construction began.
        QVERIFY2(first >= interval.count(), qPrintable(QString::number(first)));
        WAIT_FOR_VERIFY(ticks->load() >= 3, 30000);
        const qint64 second = clock.elapsed();
        // By the second tick at least two intervals have passed, so the timer repeats rather than
        // firing once.
        QVERIFY2(second >= 2 * interval.count(), qPrintable(QString::number(second)));

        // Destroying the controller must stop its timer; the count is read immediately afterwards.
        controller.reset();
        const int ticksAtDestruction = ticks->load();
        // Waiting for something that must not happen: three ticks would have come by now.
        QTest::qWait(int(3 * interval.count()));
        QCOMPARE(ticks->load(), ticksAtDestruction);
    }
};

// No GUI is needed, but the core application's event loop is what lets the refresh timer tick.
QTEST_GUILESS_MAIN(TestRefreshCycle)
#include "tst_refreshcycle.moc"
