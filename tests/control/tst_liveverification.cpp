// The live check as the controller runs it: when a doctor run starts, with what command line,
// how its verdict reaches the status line and when a verdict is dropped.
#include "Background.h"
#include "PatchController.h"
#include "TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <signal.h>

namespace {

// A check and the delivery of its verdict, or one tick, on a loaded machine.
constexpr int arrivalTimeout = 10000;

const QString onVerifying
    = QString::fromUtf16(u"已开启 \u00B7 正在校验 Antigravity 实时汉化状态...");
const QString onWaiting
    = QString::fromUtf16(u"已开启 \u00B7 等待 Antigravity 启动\uFF08启动后自动汉化\uFF09");
const QString off = QString::fromUtf16(u"已关闭 \u00B7 Antigravity 保持原版英文界面");
const QString enabling = QString::fromUtf16(u"正在开启汉化并启动守护服务...");
const QString noRuntime = QString::fromUtf16(u"已开启 \u00B7 未找到内置 Node 运行时");
const QString unreadable = QString::fromUtf16(u"\u26A0\uFE0F 已开启\uFF0C但无法读取实时状态");
const QString unreachable = QString::fromUtf16(
    u"\u26A0\uFE0F Antigravity 已运行但未连上调试端口\uFF0C请完全退出并重启 Antigravity 生效");
const QString confirmed250
    = QString::fromUtf16(u"\u2705 已确认汉化成功\uFF08已注入 250 条词条 + 暖纸主题\uFF09");

const QByteArray confirmedReport
    = R"({"liveWindow":{"reachable":true,"state":{"dictCount":250,"hasStyle":true}}})";
const QByteArray unreachableReport = R"({"liveWindow":{"reachable":false}})";

const QString patchHomeSuffix = QStringLiteral("/home/.gemini/antigravity/theme-patch");

// A stand-in for Node.js. Every run appends one line to node.calls: the path it was started
// as, then its arguments, separated by tabs. The last argument is the verb. The doctor records
// its process id, waits while doctor.hold exists, runs doctor.sh in its own
// shell when that exists, and otherwise prints doctor.err to standard error, doctor.out to standard
// output and exits with doctor.exit. The install waits while install.hold exists; every other verb
// succeeds at once.
QString fakeNodeBody(const QString &root)
{
    // clang-format off
    return QString::fromUtf8(
        "root='%1'\n"
        "eval \"verb=\\${$#}\"\n"
        "(IFS=\"$(printf '\\t')\"; printf '%s\\n' \"$0$IFS$*\") >> \"$root/node.calls\"\n"
        "case \"$verb\" in\n"
        "doctor)\n"
        "    echo $$ >> \"$root/doctor.pids\"\n"
        "    while [ -f \"$root/doctor.hold\" ]; do sleep 0.05; done\n"
        "    [ -f \"$root/doctor.sh\" ] && . \"$root/doctor.sh\"\n"
        "    [ -f \"$root/doctor.err\" ] && cat \"$root/doctor.err\" >&2\n"
        "    [ -f \"$root/doctor.out\" ] && cat \"$root/doctor.out\"\n"
        "    exit \"$(cat \"$root/doctor.exit\" 2>/dev/null || echo 0)\"\n"
        "    ;;\n"
        "install)\n"
        "    while [ -f \"$root/install.hold\" ]; do sleep 0.05; done\n"
        "    ;;\n"
        "esac\n"
        "exit 0\n")
        .arg(root);
    // clang-format on
}

struct Setup
{
    bool enabled = true;
    bool antigravityRunning = true;
    bool systemNode = true; // the fake node as the system's runtime
    bool carriedRuntime = false; // the fake node among the resources as well
    bool fallbackScript = true; // install.mjs in the patch home
    bool carriedPatch = false; // a patch among the resources
};

// A throwaway home with the patch as the setup asks (enabled: agent loaded and configuration
// enabled), a fake node and, once started, a controller over it all. Whatever a test leaves behind,
// the destructor stops: the controller, held and hung fakes, and the background work still running.
class LiveWorld
{
public:
    explicit LiveWorld(const Setup &setup = {})
    {
        platform.installFakeLaunchctl();
        if (setup.enabled) {
            platform.writePlist();
            platform.writeUserConfig("{\"enabled\":true}");
        }
        setAntigravityRunning(setup.antigravityRunning);
        const QString node
            = platform.writeScript(platform.bin() + "/node", fakeNodeBody(platform.root()));
        if (setup.systemNode)
            platform.setSystemNodeCandidates({ node });
        if (setup.carriedRuntime)
            platform.writeScript(
                platform.resources() + "/runtime/node", fakeNodeBody(platform.root()));
        if (setup.fallbackScript)
            platform.writeFile(
                platform.patchHome() + "/install.mjs", "// the patch home's own script\n");
        if (setup.carriedPatch) {
            platform.writeFile(
                platform.resources() + "/patch/install.mjs", "// the carried script\n");
            platform.writeFile(
                platform.resources() + "/patch/core/manifest.json", "{\"version\":1}\n");
        }
        setDoctorOutput(confirmedReport);
    }

    ~LiveWorld()
    {
        m_controller.reset();
        QFile::remove(file("doctor.hold"));
        QFile::remove(file("install.hold"));
        killHungDoctors();
        if (!QTest::qWaitFor([] { return backgroundWorkInFlight() == 0; }, 30000))
            qWarning("background work still running at the end of a test");
    }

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

    void setDoctorOutput(const QByteArray &out, const QByteArray &err = {}, int exitCode = 0) const
    {
        platform.writeFile(file("doctor.out"), out);
        if (err.isEmpty())
            QFile::remove(file("doctor.err"));
        else
            platform.writeFile(file("doctor.err"), err);
        platform.writeFile(file("doctor.exit"), QByteArray::number(exitCode));
    }

    // A held fake waits until released; "doctor" or "install".
    void hold(const QString &verb) const { platform.writeFile(file(verb + ".hold"), {}); }
    void release(const QString &verb) const { QFile::remove(file(verb + ".hold")); }

    // Kills every doctor still there, and what it started: whatever the code under test failed
    // to end.
    void killHungDoctors()
    {
        for (const int pid : doctorPids())
            ::kill(pid, SIGKILL);
    }

    // Every run of the fake node with the given verb: the executable, then the arguments.
    [[nodiscard]] QList<QStringList> runsWith(const QString &verb) const
    {
        QList<QStringList> runs;
        const QString calls = QString::fromUtf8(TestPlatform::readFile(file("node.calls")));
        for (const QString &line : calls.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            if (fields.last() == verb)
                runs.append(fields);
        }
        return runs;
    }

    [[nodiscard]] QList<QStringList> doctorRuns() const
    {
        return runsWith(QStringLiteral("doctor"));
    }

    // Every doctor process started so far, and the children they recorded.
    [[nodiscard]] QList<int> doctorPids() const
    {
        QList<int> pids;
        for (const QByteArray &line : TestPlatform::readFile(file("doctor.pids")).split('\n')) {
            if (line.trimmed().toInt() > 1)
                pids.append(line.trimmed().toInt());
        }
        return pids;
    }

    TestPlatform platform;

private:
    [[nodiscard]] QString file(const QString &name) const { return platform.root() + u'/' + name; }

    std::unique_ptr<PatchController> m_controller;
};

// The most the peak resident set may grow while one flooding child runs, in KiB. The thread
// sanitizer keeps a shadow several times the size of the memory it watches.
#if defined(__SANITIZE_THREAD__)
constexpr long floodGrowthBoundKiB = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long floodGrowthBoundKiB = 1024 * 1024;
#else
constexpr long floodGrowthBoundKiB = 256 * 1024;
#endif
#else
constexpr long floodGrowthBoundKiB = 256 * 1024;
#endif

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool processEnded(int pid)
{
    const QByteArray stat
        = TestPlatform::readFile(QStringLiteral("/proc/%1/stat").arg(pid)).trimmed();
    if (stat.isEmpty())
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

// The peak resident set of this process so far, in KiB.
long peakResidentKiB()
{
    for (const QByteArray &line : TestPlatform::readFile("/proc/self/status").split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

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
        QTest::newRow("enabled") << true << onWaiting;
        QTest::newRow("disabled") << false << off;
    }

    // Without Antigravity no doctor runs; an enabled patch says it is waiting, at every tick.
    void notRunning()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, status);
        LiveWorld world({ .enabled = enabled, .antigravityRunning = false });
        PatchController &controller = world.start();
        QCOMPARE(controller.statusMessage(), status);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        QVERIFY(ticks.wait(arrivalTimeout));
        QTRY_COMPARE(backgroundWorkInFlight(), 0);
        deliverPending();
        QCOMPARE(controller.statusMessage(), status);
        QCOMPARE(statusChanges.isEmpty(), !enabled);
        QCOMPARE(world.doctorRuns(), QList<QStringList>());
    }

    // When Antigravity quits, the next tick shows the waiting text and starts no doctor.
    void antigravityQuits()
    {
        LiveWorld world;
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), confirmed250, arrivalTimeout);

        world.setAntigravityRunning(false);
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), onWaiting, arrivalTimeout);
        QTRY_COMPARE(backgroundWorkInFlight(), 0);
        deliverPending();
        const QList<QStringList> runsBefore = world.doctorRuns();

        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        QVERIFY(ticks.wait(arrivalTimeout));
        QTRY_COMPARE(backgroundWorkInFlight(), 0);
        deliverPending();
        QCOMPARE(controller.statusMessage(), onWaiting);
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
        QCOMPARE(controller.statusMessage(), onVerifying);
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), confirmed250, arrivalTimeout);

        const QString root = world.platform.root();
        const QList<QStringList> runs = world.doctorRuns();
        QVERIFY(!runs.isEmpty());
        QCOMPARE(runs.first(),
            QStringList({ root + executable, "--disable-warning=ExperimentalWarning", root + script,
                "doctor" }));
        QCOMPARE(
            QFileInfo::exists(root + patchHomeSuffix + "/bundled-patch/install.mjs"), deployed);
    }

    void verdictFromOutput_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status");

        QTest::newRow("report") << confirmedReport << QByteArray() << 0 << confirmed250;
        QTest::newRow("report, exit 3") << confirmedReport << QByteArray() << 3 << confirmed250;
        QTest::newRow("not reachable, exit 1")
            << unreachableReport << QByteArray() << 1 << unreachable;
        QTest::newRow("warning on standard error first")
            << confirmedReport << QByteArray("(node:4711) Warning: port busy\n") << 0
            << confirmed250;
        QTest::newRow("invalid UTF-8 in a log line")
            << QByteArray("caf\xe9 warming up\n") + confirmedReport << QByteArray() << 0
            << unreadable;
        QTest::newRow("invalid UTF-8 inside the report")
            << QByteArray("{\"title\":\"Anti\xff\xfe\",") + confirmedReport.mid(1) << QByteArray()
            << 0 << unreadable;
        QTest::newRow("nothing printed, exit 1") << QByteArray() << QByteArray() << 1 << unreadable;
    }

    void verdictFromOutput()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        LiveWorld world;
        world.setDoctorOutput(out, err, exitCode);
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), status, arrivalTimeout);
        QCOMPARE(controller.errorText(), QString());
    }

    void runtimeProblems_data()
    {
        QTest::addColumn<bool>("brokenRuntime");
        QTest::addColumn<QString>("status");
        QTest::newRow("no runtime anywhere") << false << noRuntime;
        QTest::newRow("runtime that cannot start") << true << unreadable;
    }

    void runtimeProblems()
    {
        QFETCH(bool, brokenRuntime);
        QFETCH(QString, status);
        LiveWorld world({ .systemNode = false });
        // Whatever exists at the installed runtime's path is used: a directory cannot be run.
        if (brokenRuntime)
            QVERIFY(QDir().mkpath(world.platform.patchHome() + "/runtime/node"));
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), status, arrivalTimeout);
        QCOMPARE(controller.errorText(), QString());
    }

    // Every finished check sets the status line, even to the text it already shows, and a new
    // verdict shows within a tick.
    void verdictRenewedEveryTick()
    {
        LiveWorld world;
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), confirmed250, arrivalTimeout);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        QTRY_VERIFY_WITH_TIMEOUT(!statusChanges.isEmpty(), arrivalTimeout);
        QCOMPARE(controller.statusMessage(), confirmed250);

        world.setDoctorOutput(unreachableReport);
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), unreachable, arrivalTimeout);
    }

    // A verdict that arrives once the patch is off leaves the off status alone.
    void verdictDroppedAfterDisable()
    {
        LiveWorld world;
        world.hold("doctor");
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(world.doctorRuns().size(), 1, arrivalTimeout);

        controller.toggleEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(controller.isBusy(), false, arrivalTimeout);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), off);

        QSignalSpy statusChanges(&controller, &PatchController::statusMessageChanged);
        world.release("doctor");
        QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), off);
        QVERIFY(statusChanges.isEmpty());
    }

    // A verdict that arrives during an enable run leaves the run's progress text alone; once the
    // run is over, checks go on.
    void verdictDroppedDuringRun()
    {
        LiveWorld world;
        world.hold("doctor");
        world.hold("install");
        PatchController &controller = world.start();
        QTRY_COMPARE_WITH_TIMEOUT(world.doctorRuns().size(), 1, arrivalTimeout);

        controller.toggleEnabled(true);
        QCOMPARE(controller.statusMessage(), enabling);
        QTRY_COMPARE_WITH_TIMEOUT(world.runsWith("install").size(), 1, arrivalTimeout);

        world.release("doctor");
        // Only the held install is left.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 1, arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.isBusy(), true);
        QCOMPARE(controller.statusMessage(), enabling);

        // Ticks during the run start no check.
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        QVERIFY(ticks.wait(arrivalTimeout));
        QTRY_COMPARE(backgroundWorkInFlight(), 1);
        QCOMPARE(world.doctorRuns().size(), 1);
        QCOMPARE(controller.statusMessage(), enabling);

        world.release("install");
        QTRY_COMPARE_WITH_TIMEOUT(controller.isBusy(), false, arrivalTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), confirmed250, arrivalTimeout);
    }

    // A doctor still running at the check's deadline is ended with its whole process group,
    // stopped or not, however much it prints; the check says the report cannot be read, and a
    // later tick starts a fresh one. Never two at once, and switching off is not held up.
    void stuckDoctor_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("hangs with a child of its own")
            << QByteArray("sleep 1000 & echo $! >> \"$root/doctor.pids\"; wait\n");
        QTest::newRow("stops itself") << QByteArray("kill -STOP $$\n");
        QTest::newRow("prints for ever")
            << QByteArray("yes '{\"liveWindow\":{\"reachable\":true}}'\n");
    }

    void stuckDoctor()
    {
        QFETCH(QByteArray, script);
        LiveWorld world;
        world.platform.setLiveCheckDeadline(std::chrono::milliseconds(1000));
        world.platform.writeFile(world.platform.root() + "/doctor.sh", script);
        const long peakBefore = peakResidentKiB();
        PatchController &controller = world.start();
        QCOMPARE(controller.statusMessage(), onVerifying);

        QTRY_COMPARE_WITH_TIMEOUT(controller.statusMessage(), unreadable, arrivalTimeout);
        const QList<int> firstRun = world.doctorPids();
        QVERIFY(!firstRun.isEmpty());
        for (const int pid : firstRun)
            QTRY_VERIFY2_WITH_TIMEOUT(processEnded(pid), qPrintable(QString::number(pid)), 5000);
        // Bounded by the output cap, not by how long the doctor printed.
        const long growth = peakResidentKiB() - peakBefore;
        QVERIFY2(growth < floodGrowthBoundKiB, qPrintable(QStringLiteral("%1 KiB").arg(growth)));

        QTRY_VERIFY_WITH_TIMEOUT(world.doctorRuns().size() >= 2,
            PatchController::refreshIntervalMs + 2 * arrivalTimeout);
        QVERIFY(world.doctorRuns().size() <= 3);

        controller.toggleEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(controller.isBusy(), false, arrivalTimeout);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(world.runsWith("uninstall").size(), 1);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), off);
        QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, 2 * arrivalTimeout);
        deliverPending();
        QCOMPARE(controller.statusMessage(), off);
        for (const int pid : world.doctorPids())
            QTRY_VERIFY2_WITH_TIMEOUT(processEnded(pid), qPrintable(QString::number(pid)), 5000);
    }

    // A controller destroyed while its check runs is never reached by that check, and no check
    // starts after it is gone.
    void controllerGoneDuringCheck()
    {
        LiveWorld world;
        world.hold("doctor");
        world.start();
        QTRY_COMPARE_WITH_TIMEOUT(world.doctorRuns().size(), 1, arrivalTimeout);

        world.destroyController();
        world.release("doctor");
        QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, arrivalTimeout);
        deliverPending();

        // Waiting for something that must not happen: a tick would have come by now.
        QTest::qWait(PatchController::refreshIntervalMs + 1000);
        QTRY_COMPARE(backgroundWorkInFlight(), 0);
        QCOMPARE(world.doctorRuns().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLiveVerification)
#include "tst_liveverification.moc"
