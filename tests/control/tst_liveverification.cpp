// SPDX-License-Identifier: MIT
// The live check as the controller runs it: when a doctor run starts, with what command line,
// how its verdict reaches the status line and when a verdict is dropped.
#include "Background.h"
#include "FakeNode.h"
#include "FaultInjection.h"
#include "PatchController.h"
#include "ProcessProbes.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "VerdictPrinting.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A check and the delivery of its verdict, or one tick, on a loaded machine.
constexpr int arrivalTimeout = 10000;
// Ticks that come quickly, where a test waits for the next one.
constexpr std::chrono::milliseconds quickTicks = 50ms;

const QString confirmed250 = confirmedMessage(250);
const QString patchHomeSuffix = QStringLiteral("/home/.gemini/antigravity/theme-patch");

struct Setup
{
    bool enabled = true;
    bool antigravityRunning = true;
    bool systemNode = true; // the fake node as the system's runtime
    bool carriedRuntime = false; // the fake node among the resources as well
    bool fallbackScript = true; // install.mjs in the patch home
    bool carriedPatch = false; // a patch among the resources
    // No tick comes unless the test sets an interval.
    std::optional<std::chrono::milliseconds> refreshInterval {};
};

// A throwaway home with the patch as the setup asks (enabled: agent loaded and configuration
// enabled), the fake node, whose doctor confirms, and, once started, a controller over it all.
class LiveWorld
{
public:
    explicit LiveWorld(const Setup &setup = {})
        : node(platform,
            setup.carriedRuntime ? FakeNode::Placement::both : FakeNode::Placement::system)
    {
        platform.installFakeLaunchctl();
        if (setup.enabled) {
            platform.writePlist();
            platform.writeUserConfig("{\"enabled\":true}");
        }
        setAntigravityRunning(setup.antigravityRunning);
        if (!setup.systemNode)
            platform.setSystemNodeCandidates({});
        if (setup.fallbackScript)
            platform.writeFile(
                platform.patchHome() + "/install.mjs", "// the patch home's own script\n");
        if (setup.carriedPatch) {
            platform.writeFile(
                platform.resources() + "/patch/install.mjs", "// the carried script\n");
            platform.writeFile(
                platform.resources() + "/patch/core/manifest.json", "{\"version\":1}\n");
        }
        if (setup.refreshInterval)
            platform.setRefreshInterval(*setup.refreshInterval);
        node.setOutput("doctor", DoctorReports::confirmed);
    }

    ~LiveWorld() { m_controller.reset(); }

    PatchController &start()
    {
        m_controller = std::make_unique<PatchController>(platform.platform());
        return *m_controller;
    }

    void destroyController() { m_controller.reset(); }

    void setAntigravityRunning(bool running)
    {
        QList<RunningApplication> applications { { "Finder", "com.apple.finder" } };
        if (running)
            applications.append(RunningApplication { "Antigravity", "com.google.antigravity" });
        platform.setRunningApplications(applications);
    }

    [[nodiscard]] QList<QStringList> doctorRuns() const { return node.runsWith("doctor"); }

    TestPlatform platform;
    FakeNode node;

private:
    std::unique_ptr<PatchController> m_controller;
};

// Lets every result already handed to the GUI thread arrive.
void deliverPending()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestLiveVerification : public QObject
{
    Q_OBJECT

private slots:
    // Each test's world has waited for its background work before it went away.
    void cleanup() { QCOMPARE(backgroundWorkInFlight(), 0); }

    void notRunning_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("status");
        QTest::newRow("enabled") << true << Texts::onWaiting;
        QTest::newRow("disabled") << false << Texts::off;
    }

    // Without Antigravity no doctor runs; an enabled patch says it is waiting, at every tick.
    void notRunning()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, status);
        LiveWorld world(
            { .enabled = enabled, .antigravityRunning = false, .refreshInterval = quickTicks });
        PatchController &controller = world.start();
        QCOMPARE(controller.statusMessage(), status);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        QVERIFY(ticks.wait(arrivalTimeout));
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), status);
        QCOMPARE(statusChanges.isEmpty(), !enabled);
        QCOMPARE(world.doctorRuns(), QList<QStringList>());
    }

    // When Antigravity quits, the next tick shows the waiting text and starts no doctor.
    void antigravityQuits()
    {
        LiveWorld world({ .refreshInterval = quickTicks });
        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmed250, arrivalTimeout);

        world.setAntigravityRunning(false);
        WAIT_FOR_COMPARE(controller.statusMessage(), Texts::onWaiting, arrivalTimeout);
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        deliverPending();
        const QList<QStringList> runsBefore = world.doctorRuns();

        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        QVERIFY(ticks.wait(arrivalTimeout));
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), Texts::onWaiting);
        QCOMPARE(world.doctorRuns(), runsBefore);
    }

    void doctorCommandLine_data()
    {
        QTest::addColumn<bool>("carriedRuntime");
        QTest::addColumn<bool>("fallbackScript");
        QTest::addColumn<bool>("carriedPatch");
        // Relative to the world's root.
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("deployed");

        const QString fallback = patchHomeSuffix + "/install.mjs";
        QTest::newRow("fallback script wins over a carried patch")
            << false << true << true << "/bin/node" << fallback << false;
        QTest::newRow("carried patch, no fallback script")
            << false << false << true << "/bin/node"
            << patchHomeSuffix + "/bundled-patch/install.mjs" << true;
        QTest::newRow("no script anywhere")
            << false << false << false << "/bin/node" << fallback << false;
        QTest::newRow("carried runtime")
            << true << true << false << patchHomeSuffix + "/runtime/node" << fallback << false;
    }

    void doctorCommandLine()
    {
        QFETCH(bool, carriedRuntime);
        QFETCH(bool, fallbackScript);
        QFETCH(bool, carriedPatch);
        QFETCH(QString, executable);
        QFETCH(QString, script);
        QFETCH(bool, deployed);
        LiveWorld world({ .carriedRuntime = carriedRuntime,
            .fallbackScript = fallbackScript,
            .carriedPatch = carriedPatch });
        PatchController &controller = world.start();
        QCOMPARE(controller.statusMessage(), Texts::onVerifying);
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmed250, arrivalTimeout);

        const QString root = world.platform.root();
        const QList<QStringList> runs = world.doctorRuns();
        QVERIFY(!runs.isEmpty());
        QCOMPARE(runs.first(),
            QStringList({ root + executable, "--disable-warning=ExperimentalWarning", root + script,
                "doctor" }));
        QCOMPARE(
            QFileInfo::exists(root + patchHomeSuffix + "/bundled-patch/install.mjs"), deployed);
    }

    // The patch home's own install.mjs is run only when it is a regular file (links followed).
    // Anything else there counts as no such script: the carried patch's deployed script is run
    // instead, and without one nothing runs and the report cannot be read. The doctor opens its
    // script the way node does, so a named pipe would hold it until the deadline, which here is
    // far beyond the time the verdict has to arrive.
    void fallbackScriptMustBeARegularFile_data()
    {
        QTest::addColumn<QString>("fallback"); // what stands at <patch home>/install.mjs
        QTest::addColumn<bool>("carriedPatch");
        QTest::addColumn<QString>("script"); // relative to the root; empty: no doctor runs
        QTest::addColumn<QString>("status");

        const QString deployedScript = patchHomeSuffix + "/bundled-patch/install.mjs";
        QTest::newRow("named pipe, carried patch")
            << "pipe" << true << deployedScript << confirmed250;
        QTest::newRow("link to a named pipe, carried patch")
            << "link to pipe" << true << deployedScript << confirmed250;
        QTest::newRow("folder, carried patch")
            << "folder" << true << deployedScript << confirmed250;
        QTest::newRow("named pipe, no carried patch")
            << "pipe" << false << QString() << Texts::liveUnreadable;
        QTest::newRow("folder, no carried patch")
            << "folder" << false << QString() << Texts::liveUnreadable;
        QTest::newRow("link to a regular file")
            << "link to file" << false << patchHomeSuffix + "/install.mjs" << confirmed250;
    }

    void fallbackScriptMustBeARegularFile()
    {
        QFETCH(QString, fallback);
        QFETCH(bool, carriedPatch);
        QFETCH(QString, script);
        QFETCH(QString, status);
        LiveWorld world({ .fallbackScript = false, .carriedPatch = carriedPatch });
        world.platform.setLiveCheckDeadline(60s);
        // Like node: a script that cannot be opened as a file gives no report; opening a named
        // pipe waits for a writer.
        world.node.setBody("doctor",
            QStringLiteral("if [ -d \"$2\" ] || ! true < \"$2\"; then\n"
                           "    echo \"Error: Cannot find module '$2'\" >&2; exit 1\n"
                           "fi"));
        const QString root = world.platform.root();
        const QString fallbackPath = world.platform.patchHome() + "/install.mjs";
        const QString elsewhere = root + "/elsewhere";
        QVERIFY(QDir().mkpath(world.platform.patchHome()));
        QVERIFY(QDir().mkpath(elsewhere));
        if (fallback == u"pipe") {
            QVERIFY(FaultInjection::makeFifo(fallbackPath));
        } else if (fallback == u"link to pipe") {
            QVERIFY(FaultInjection::makeFifo(elsewhere + "/pipe"));
            QVERIFY(QFile::link(elsewhere + "/pipe", fallbackPath));
        } else if (fallback == u"folder") {
            world.platform.writeFile(fallbackPath + "/index.js", "// not the patch\n");
        } else if (fallback == u"link to file") {
            QVERIFY(
                QFile::link(world.platform.writeFile(elsewhere + "/install.mjs", "// the script\n"),
                    fallbackPath));
        }

        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(controller.statusMessage(), status, arrivalTimeout);
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        const QList<QStringList> runs = world.doctorRuns();
        if (script.isEmpty()) {
            QCOMPARE(runs, QList<QStringList>());
        } else {
            QVERIFY(!runs.isEmpty());
            QCOMPARE(runs.first().value(2), root + script);
        }
    }

    // What the user keeps in the patch home and its runtime folder under names of their own
    // stays, at a check that deploys nothing and at one that redeploys, even when the names look
    // like a copy's: "bundled-patch." or "node." and six letters or digits. Only what an earlier
    // copy left under the staging's own name goes.
    void usersEntriesSurviveChecks()
    {
        LiveWorld world({ .carriedRuntime = true,
            .fallbackScript = false,
            .carriedPatch = true,
            .refreshInterval = quickTicks });
        const TestPlatform &tp = world.platform;
        const QString patchHome = tp.patchHome();
        const QString runtime = patchHome + "/runtime";
        const QString deployed = patchHome + "/bundled-patch";
        // Deployed already and current: the first checks deploy nothing.
        tp.writeFile(deployed + "/install.mjs", "// the carried script\n");
        tp.writeFile(deployed + "/core/manifest.json", "{\"version\":1}\n");
        tp.writeFile(deployed + "/marker", "deployed earlier");
        const QStringList usersEntries { patchHome + "/bundled-patch.backup/notes.txt",
            patchHome + "/bundled-patch.Ab12Cd/notes.txt", runtime + "/node.v22old",
            runtime + "/node.Ab12Cd" };
        for (const QString &path : usersEntries)
            tp.writeFile(path, "the user's");
        const QStringList leftovers { patchHome + "/.corvella-staging-bundled-patch.Ab12Cd",
            runtime + "/.corvella-staging-node.Ab12Cd" };
        tp.writeFile(leftovers.at(0) + "/install.mjs", "// half a copy\n");
        tp.writeFile(leftovers.at(1), "half a runtime");
        const auto usersEntriesKept = [&] {
            for (const QString &path : usersEntries) {
                if (TestPlatform::readFile(path) != "the user's")
                    return false;
            }
            return true;
        };

        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmed250, arrivalTimeout);
        // A second check has run through as well.
        const qsizetype firstRuns = world.doctorRuns().size();
        WAIT_FOR_VERIFY(world.doctorRuns().size() > firstRuns, arrivalTimeout);
        QCOMPARE(TestPlatform::readFile(deployed + "/marker"), QByteArray("deployed earlier"));
        QVERIFY(usersEntriesKept());
        for (const QString &path : leftovers)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));

        // The application now carries another patch: the next check redeploys.
        tp.writeFile(tp.resources() + "/patch/core/manifest.json", "{\"version\":2}\n");
        WAIT_FOR_VERIFY(!QFileInfo::exists(deployed + "/marker"), arrivalTimeout);
        WAIT_FOR_COMPARE(TestPlatform::readFile(deployed + "/core/manifest.json"),
            QByteArray("{\"version\":2}\n"), arrivalTimeout);
        QVERIFY(usersEntriesKept());
    }

    // The verdict of the doctor's output reaches the controller as a value: held beside the
    // status line, which states it, and handed to observers with its count.
    void verdictFromOutput_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<LiveVerdict>("verdict");

        const QByteArray confirmed = DoctorReports::confirmed;
        const LiveVerdict confirmedVerdict { Verdict::confirmed, 250 };
        const LiveVerdict unreadable { Verdict::unreadable };
        QTest::newRow("report") << confirmed << QByteArray() << 0 << confirmed250
                                << confirmedVerdict;
        QTest::newRow("report, exit 3")
            << confirmed << QByteArray() << 3 << confirmed250 << confirmedVerdict;
        QTest::newRow("not reachable, exit 1")
            << DoctorReports::unreachable << QByteArray() << 1 << Texts::liveUnreachable
            << LiveVerdict { Verdict::notReachable };
        QTest::newRow("not injected, 12 entries")
            << QByteArray(
                   R"({"liveWindow":{"reachable":true,"state":{"dictCount":12,"hasStyle":false}}})")
            << QByteArray() << 0
            << Texts::liveNotInjectedPrefix + QStringLiteral("12") + Texts::liveNotInjectedSuffix
            << LiveVerdict { Verdict::notInjected, 12 };
        QTest::newRow("warning on standard error first")
            << confirmed << QByteArray("(node:4711) Warning: port busy\n") << 0 << confirmed250
            << confirmedVerdict;
        QTest::newRow("invalid UTF-8 in a log line")
            << QByteArray("caf\xe9 warming up\n") + confirmed << QByteArray() << 0
            << Texts::liveUnreadable << unreadable;
        QTest::newRow("invalid UTF-8 inside the report")
            << QByteArray("{\"title\":\"Anti\xff\xfe\",") + confirmed.mid(1) << QByteArray() << 0
            << Texts::liveUnreadable << unreadable;
        QTest::newRow("nothing printed, exit 1")
            << QByteArray() << QByteArray() << 1 << Texts::liveUnreadable << unreadable;
    }

    void verdictFromOutput()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        QFETCH(LiveVerdict, verdict);
        LiveWorld world;
        world.node.setOutput("doctor", out, err);
        world.node.setExitStatus("doctor", exitCode);
        PatchController &controller = world.start();
        QSignalSpy arrived(&controller, &PatchController::liveVerdictArrived);
        WAIT_FOR_COMPARE(controller.statusMessage(), status, arrivalTimeout);
        QCOMPARE(controller.liveVerdict(), verdict);
        QCOMPARE(controller.verdictPending(), false);
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().first().value<LiveVerdict>(), verdict);
        QCOMPARE(controller.errorText(), QString());
    }

    void runtimeProblems_data()
    {
        QTest::addColumn<bool>("brokenRuntime");
        QTest::addColumn<QString>("status");
        QTest::addColumn<Verdict>("verdict");
        // The message's exact text is this test's to pin.
        QTest::newRow("no runtime anywhere")
            << false << QStringLiteral("已开启 · 未找到内置 Node 运行时") << Verdict::noRuntime;
        QTest::newRow("runtime that cannot start")
            << true << Texts::liveUnreadable << Verdict::unreadable;
    }

    void runtimeProblems()
    {
        QFETCH(bool, brokenRuntime);
        QFETCH(QString, status);
        QFETCH(Verdict, verdict);
        LiveWorld world({ .systemNode = false });
        // Whatever exists at the installed runtime's path is used: a directory cannot be run.
        if (brokenRuntime)
            QVERIFY(QDir().mkpath(world.platform.patchHome() + "/runtime/node"));
        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(controller.statusMessage(), status, arrivalTimeout);
        QCOMPARE(controller.liveVerdict(), LiveVerdict { verdict });
        QCOMPARE(controller.errorText(), QString());
    }

    // What the verdict is while the status line states none of a check's: waiting with the patch
    // on, off with it off, and pending only while a check a refresh started is out. A verdict
    // shown before never outlasts the line that replaces it.
    void verdictBesideOtherLines()
    {
        LiveWorld world;
        world.node.hold("doctor");
        PatchController &controller = world.start();
        const auto verdictIs = [&controller](const QString &line, Verdict kind, bool pending) {
            return controller.statusMessage() == line && controller.liveVerdict().kind == kind
                && controller.verdictPending() == pending;
        };
        QVERIFY(verdictIs(Texts::onVerifying, Verdict::waiting, true));
        world.node.release("doctor");
        WAIT_FOR_VERIFY(verdictIs(confirmed250, Verdict::confirmed, false), arrivalTimeout);

        // Switching off: the run's progress under a patch still on, then off.
        world.node.hold("uninstall");
        controller.toggleEnabled(false);
        QVERIFY(verdictIs(Texts::disabling, Verdict::waiting, false));
        world.node.release("uninstall");
        WAIT_FOR_COMPARE(controller.isBusy(), false, arrivalTimeout);
        QVERIFY(verdictIs(Texts::off, Verdict::off, false));

        // Switching on: the run's progress under a patch still off, then a new check.
        world.node.hold("install");
        world.node.hold("doctor");
        controller.toggleEnabled(true);
        QVERIFY(verdictIs(Texts::enabling, Verdict::off, false));
        world.node.release("install");
        WAIT_FOR_COMPARE(controller.isBusy(), false, arrivalTimeout);
        QVERIFY(verdictIs(Texts::onVerifying, Verdict::waiting, true));
        world.node.release("doctor");
        WAIT_FOR_VERIFY(verdictIs(confirmed250, Verdict::confirmed, false), arrivalTimeout);

        // The editor gone: the line of a patch waiting for it.
        world.setAntigravityRunning(false);
        controller.refreshState();
        QVERIFY(verdictIs(Texts::onWaiting, Verdict::waiting, false));
    }

    // Every finished check sets the status line, even to the text it already shows, and a new
    // verdict shows within a tick.
    void verdictRenewedEveryTick()
    {
        LiveWorld world({ .refreshInterval = quickTicks });
        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmed250, arrivalTimeout);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        WAIT_FOR_VERIFY(!statusChanges.isEmpty(), arrivalTimeout);
        QCOMPARE(controller.statusMessage(), confirmed250);

        world.node.setOutput("doctor", DoctorReports::unreachable);
        WAIT_FOR_COMPARE(controller.statusMessage(), Texts::liveUnreachable, arrivalTimeout);
    }

    // A verdict that arrives once the patch is off leaves the off status alone.
    void verdictDroppedAfterDisable()
    {
        LiveWorld world;
        world.node.hold("doctor");
        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(world.doctorRuns().size(), 1, arrivalTimeout);

        controller.toggleEnabled(false);
        WAIT_FOR_COMPARE(controller.isBusy(), false, arrivalTimeout);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        world.node.release("doctor");
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), Texts::off);
        QVERIFY(statusChanges.isEmpty());
    }

    // A verdict that arrives during an enable run leaves the run's progress text alone; once the
    // run is over, checks go on.
    void verdictDroppedDuringRun()
    {
        LiveWorld world({ .refreshInterval = quickTicks });
        world.node.hold("doctor");
        world.node.hold("install");
        PatchController &controller = world.start();
        WAIT_FOR_COMPARE(world.doctorRuns().size(), 1, arrivalTimeout);

        controller.toggleEnabled(true);
        QCOMPARE(controller.statusMessage(), Texts::enabling);
        WAIT_FOR_COMPARE(world.node.runsWith("install").size(), 1, arrivalTimeout);

        world.node.release("doctor");
        // Only the held install is left.
        WAIT_FOR_COMPARE(backgroundWorkInFlight(), 1, arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.isBusy(), true);
        QCOMPARE(controller.statusMessage(), Texts::enabling);

        // Ticks during the run start no check.
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        WAIT_FOR_VERIFY(ticks.size() >= 3, arrivalTimeout);
        WAIT_FOR_COMPARE(backgroundWorkInFlight(), 1, arrivalTimeout);
        QCOMPARE(world.doctorRuns().size(), 1);
        QCOMPARE(controller.statusMessage(), Texts::enabling);

        world.node.release("install");
        WAIT_FOR_COMPARE(controller.isBusy(), false, arrivalTimeout);
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmed250, arrivalTimeout);
    }

    // A doctor still running at the check's deadline is ended with its whole process group,
    // stopped or not, however much it prints; the check says the report cannot be read, and a
    // later tick starts a fresh one. Never two at once, and switching off is not held up.
    void stuckDoctor_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("hangs with a child of its own")
            << QByteArray("sleep 1000 & echo $! >> \"$state/doctor.pids\"; wait");
        QTest::newRow("stops itself") << QByteArray("kill -STOP $$");
        QTest::newRow("prints for ever")
            << QByteArray("yes '{\"liveWindow\":{\"reachable\":true}}'");
    }

    void stuckDoctor()
    {
        QFETCH(QByteArray, script);
        LiveWorld world({ .refreshInterval = quickTicks });
        world.platform.setLiveCheckDeadline(300ms);
        world.node.setBody("doctor", QString::fromUtf8(script));
        const long peakBefore = ProcessProbes::peakResidentKiB();
        PatchController &controller = world.start();
        QCOMPARE(controller.statusMessage(), Texts::onVerifying);

        WAIT_FOR_COMPARE(controller.statusMessage(), Texts::liveUnreadable, arrivalTimeout);
        const QList<int> firstRun = world.node.pidsOf("doctor");
        QVERIFY(!firstRun.isEmpty());
        for (const int pid : firstRun)
            WAIT_FOR_VERIFY2(ProcessProbes::ended(pid), qPrintable(QString::number(pid)), 5000);
        // Bounded by the output cap, not by how long the doctor printed.
        const long growth = ProcessProbes::peakResidentKiB() - peakBefore;
        QVERIFY2(growth < ProcessProbes::floodGrowthBoundKiB,
            qPrintable(QStringLiteral("%1 KiB").arg(growth)));

        // The next tick starts a fresh one; one deadline later there may be a third.
        WAIT_FOR_VERIFY(world.doctorRuns().size() >= 2, arrivalTimeout);
        QVERIFY(world.doctorRuns().size() <= 3);

        controller.toggleEnabled(false);
        WAIT_FOR_COMPARE(controller.isBusy(), false, arrivalTimeout);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(world.node.runsWith("uninstall").size(), 1);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);
        WAIT_UNTIL_NO_BACKGROUND_WORK(2 * arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), Texts::off);
        for (const int pid : world.node.pidsOf("doctor"))
            WAIT_FOR_VERIFY2(ProcessProbes::ended(pid), qPrintable(QString::number(pid)), 5000);
    }

    // A controller destroyed while its check runs is never reached by that check, and no check
    // starts after it is gone.
    void controllerGoneDuringCheck()
    {
        LiveWorld world({ .refreshInterval = quickTicks });
        world.node.hold("doctor");
        world.start();
        WAIT_FOR_COMPARE(world.doctorRuns().size(), 1, arrivalTimeout);

        world.destroyController();
        world.node.release("doctor");
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        deliverPending();

        // Waiting for something that must not happen: ten ticks would have come by now.
        QTest::qWait(int(10 * quickTicks.count()));
        WAIT_UNTIL_NO_BACKGROUND_WORK(arrivalTimeout);
        QCOMPARE(world.doctorRuns().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLiveVerification)
#include "tst_liveverification.moc"
