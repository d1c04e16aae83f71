// SPDX-License-Identifier: MIT
// Faults the controller meets on real machines, row by row: a patch home it cannot write, scripts
// that are killed, flood their output, print broken text, leave children behind or take their
// time, a doctor that hangs or floods its report, two windows writing the same file, planted
// links, a hostile home path and a missing HOME. Every row checks that the window's thread keeps
// beating while the background run goes on, that nothing the user had is lost, and the exact text
// the user is shown.
#include "Background.h"
#include "FakeNode.h"
#include "FaultInjection.h"
#include "PatchController.h"
#include "PatchHome.h"
#include "PatchNames.h"
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"
#include "platform/Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace {

constexpr int runTimeoutMs = 120000;
// The longest the window's thread may go without a beat while a run is under way. The fake
// launchctl that the refresh after a run waits for takes a few milliseconds.
constexpr qint64 largestAllowedGapMs = 1000;

const RunningApplication antigravity { QStringLiteral("Antigravity"),
    QStringLiteral("com.google.antigravity") };

// What the user already has in the file besides the controller's keys: the patch's own settings,
// which every write must carry over untouched.
const QJsonValue fontFamily = QStringLiteral("Sarasa Mono SC");
const QJsonObject editor = QJsonDocument::fromJson(
    R"({"fontSize":14,"ligatures":[true,{"weight":null}],"ruler":{"at":[80,100]}})")
                               .object();

QByteArray userConfig(bool enabled)
{
    return QJsonDocument(
        QJsonObject { { "enabled", enabled }, { "preset", "parchment" },
            { "darkPreset", "claude-warm" }, { "fontFamily", fontFamily }, { "editor", editor } })
        .toJson();
}

QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(TestPlatform::readFile(path)).object();
}

// Whether the file holds one JSON object that still carries the user's own settings.
bool keepsUserSettings(const QJsonObject &config)
{
    return config.value("fontFamily") == fontFamily && config.value("editor") == editor;
}

QString strerrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a configuration write did not take; empty when it did.
QString failure(const std::optional<PatchError> &error)
{
    return error ? error->description : QString();
}

// A write into a file, watched from inside: the calls that change a file's bytes or length come
// through the stand-ins at the end of this file, which call the C library's own and then, while
// a watch is set on the calling thread, read the watched file back. Every look must find the
// configuration the file held before or the one being written.
struct FileWatch
{
    QString path;
    QJsonObject before;
    QJsonObject after;
    int looks = 0;
    QByteArray firstOther {}; // the first content that read as neither
};

thread_local FileWatch *activeWatch = nullptr;

void lookAtTheWatchedFile()
{
    FileWatch *watch = activeWatch;
    if (!watch)
        return;
    activeWatch = nullptr; // the look's own calls are not watched
    ++watch->looks;
    const QByteArray content = TestPlatform::readFile(watch->path);
    const QJsonDocument document = QJsonDocument::fromJson(content);
    const QJsonObject seen = document.isObject() ? document.object() : QJsonObject();
    if (seen != watch->before && seen != watch->after && watch->firstOther.isNull())
        watch->firstOther = content.isNull() ? QByteArray("") : content;
    activeWatch = watch;
}

// The C library's own function of that name, past the stand-in in this program.
template<typename Function> Function libraryFunction(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Beats every 20 ms on the thread that made it and remembers the longest silence.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(20);
        m_timer.callOnTimeout([this] { beat(); });
        m_clock.start();
        m_timer.start();
    }

    // The longest silence so far, the one still going on included.
    [[nodiscard]] qint64 largestGapMs() const
    {
        return std::max(m_largestGap, m_clock.elapsed() - m_lastBeat);
    }

private:
    void beat()
    {
        const qint64 now = m_clock.elapsed();
        m_largestGap = std::max(m_largestGap, now - m_lastBeat);
        m_lastBeat = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastBeat = 0;
    qint64 m_largestGap = 0;
};

// Root passes every file-mode check by the capabilities below. Lowering them in the calling
// thread's effective set makes modes bite as they do for an ordinary user, in this thread and in
// the threads it starts meanwhile; they stay permitted, so they can be raised again. For any
// other user there is nothing to do.
class FileModesApplyToRoot
{
public:
    FileModesApplyToRoot()
    {
        if (::geteuid() != 0) {
            m_ok = true;
            return;
        }
#ifdef Q_OS_LINUX
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        lowered[0].effective
            &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = m_lowered = ::syscall(SYS_capset, &header, lowered) == 0;
#endif
    }
    ~FileModesApplyToRoot()
    {
        restore();
    }
    FileModesApplyToRoot(const FileModesApplyToRoot &) = delete;
    FileModesApplyToRoot &operator=(const FileModesApplyToRoot &) = delete;

    [[nodiscard]] bool ok() const
    {
        return m_ok;
    }

    void restore()
    {
#ifdef Q_OS_LINUX
        if (!m_lowered)
            return;
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        ::syscall(SYS_capset, &header, m_saved);
        m_lowered = false;
#endif
    }

private:
    bool m_ok = false;
#ifdef Q_OS_LINUX
    bool m_lowered = false;
    __user_cap_data_struct m_saved[2] {};
#endif
};

struct WorldOptions
{
    QString installBody {}; // shell, run by "install" before it loads the agent
    QString doctorBody {}; // shell, run by "doctor"; when empty it prints the confirming report
    QString homeName = QStringLiteral("home"); // the home directory's name in the world's folder
    bool carriedRuntime = false; // the fake node carried among the resources, not on the system
    bool carriedPatch = false; // a patch carried among the resources
};

// A throwaway world: a home (possibly under a name of the test's choosing), the fake launchctl (the
// agent counts as loaded while its property list exists), the fake Node.js, whose install loads
// the agent and whose uninstall unloads it, and the patch's fallback script in the patch home so
// that a disable has something to run.
class FaultWorld
{
public:
    explicit FaultWorld(const WorldOptions &options = {})
        : tp(options.homeName)
        , node(tp,
              options.carriedRuntime ? FakeNode::Placement::carried : FakeNode::Placement::system)
    {
        tp.installFakeLaunchctl();
        node.manageAgent(tp.plistPath());
        if (!options.installBody.isEmpty())
            node.setBody("install", options.installBody);
        if (options.doctorBody.isEmpty())
            node.setOutput("doctor", DoctorReports::confirmed);
        else
            node.setBody("doctor", options.doctorBody);
        if (options.carriedPatch) {
            tp.writeFile(tp.resources() + "/patch/install.mjs", "// the carried script\n");
            tp.writeFile(tp.resources() + "/patch/core/manifest.json", "{\"version\":2}\n");
        } else {
            tp.writeFile(patchHome() + "/install.mjs", "// the patch home's own script\n");
        }
    }

    [[nodiscard]] std::shared_ptr<const Platform> platform() const { return tp.platform(); }

    [[nodiscard]] QString home() const { return tp.home(); }
    [[nodiscard]] QString patchHome() const { return tp.patchHome(); }
    [[nodiscard]] QString userConfigPath() const { return tp.userConfigPath(); }
    [[nodiscard]] QString file(const QString &name) const { return tp.root() + u'/' + name; }

    void writeUserConfig(const QByteArray &content) const { tp.writeUserConfig(content); }
    void loadAgent() const { tp.writePlist(); }
    void setAntigravityRunning(bool running)
    {
        tp.setRunningApplications(running ? QList { antigravity } : QList<RunningApplication> {});
    }

    // Holds every install and uninstall at its start until released.
    void hold() const
    {
        node.hold("install");
        node.hold("uninstall");
    }
    void release() const
    {
        node.release("install");
        node.release("uninstall");
    }

    TestPlatform tp;
    FakeNode node;
};

#define VERIFY_HEARTBEAT(heartbeat)                                                                \
    QVERIFY2((heartbeat).largestGapMs() < largestAllowedGapMs,                                     \
        qPrintable(QStringLiteral("the window's thread stood still for %1 ms")                     \
                       .arg((heartbeat).largestGapMs())))

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    // No test leaves background work behind for the next.
    void cleanup() { QCOMPARE(backgroundWorkInFlight(), 0); }

    // The patch home in a state the run cannot write to, wholly or in part. "%1" in the error
    // stands for the patch home. A disable starts from an enabled patch with its agent loaded.
    void patchHomeFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("error"); // null: no error line
        QTest::addColumn<QString>("verb"); // the script run that happened, if any
        QTest::addColumn<QString>("status");

        const QString cannotCreateRuntime = QStringLiteral("无法创建目录 “%1/runtime”: ");
        const QString denied = cannotCreateRuntime + strerrorText(EACCES);
        const QString notADirectory = cannotCreateRuntime + strerrorText(ENOTDIR);

        QTest::newRow("read-only patch home, enable")
            << "read-only patch home" << true << denied << QString() << Texts::off;
        QTest::newRow("read-only patch home, disable")
            << "read-only patch home" << false << denied << QString() << Texts::onWaiting;
        QTest::newRow("plain file as the patch home, enable")
            << "file at the patch home" << true << notADirectory << QString() << Texts::off;
        QTest::newRow("plain file as runtime/, enable")
            << "file at runtime" << true << notADirectory << QString() << Texts::off;
        QTest::newRow("plain file as runtime/, disable")
            << "file at runtime" << false << notADirectory << QString() << Texts::onWaiting;
        // The wish cannot be recorded: an enable stops before the install, which would leave the
        // patch running while the switch shows it off, and says why. A disable has already
        // uninstalled by then; the switch shows off, as the patch is.
        const QString cannotWriteConfiguration
            = QStringLiteral("无法写入配置文件 “%1/user/config.json”: ");
        QTest::newRow("plain file as user/, enable")
            << "file at user" << true << cannotWriteConfiguration + strerrorText(ENOTDIR)
            << QString() << Texts::off;
        QTest::newRow("plain file as user/, disable")
            << "file at user" << false << QString() << "uninstall" << Texts::off;
        QTest::newRow("configuration unreadable, enable")
            << "unreadable configuration" << true
            << cannotWriteConfiguration + strerrorText(::geteuid() == 0 ? EISDIR : EACCES)
            << QString() << Texts::off;
        QTest::newRow("configuration unreadable, disable")
            << "unreadable configuration" << false << QString() << "uninstall" << Texts::off;
    }

    void patchHomeFaults()
    {
        QFETCH(QString, fault);
        QFETCH(bool, on);
        QFETCH(QString, error);
        QFETCH(QString, verb);
        QFETCH(QString, status);

        FaultWorld world;
        const QString patchHome = world.patchHome();
        const bool root = ::geteuid() == 0;
        if (!on)
            world.loadAgent();
        world.writeUserConfig(userConfig(!on));

        // What must come out of the run exactly as it went in.
        QStringList kept { world.userConfigPath() };
        std::optional<FileModesApplyToRoot> modesApply;
        // A mode the fault narrows once the contents are noted, widened again however the test
        // ends, so that the folder can be removed.
        struct NarrowedMode
        {
            QString path;
            QFileDevice::Permissions mode {};
            ~NarrowedMode()
            {
                if (!path.isEmpty())
                    QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        } narrowed;
        if (fault == "read-only patch home") {
            narrowed.path = patchHome;
            narrowed.mode = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        } else if (fault == "file at the patch home") {
            QVERIFY(QDir(patchHome).removeRecursively());
            world.tp.writeFile(patchHome, "not a directory\n");
            kept = QStringList { patchHome };
        } else if (fault == "file at runtime") {
            kept.append(world.tp.writeFile(patchHome + "/runtime", "not a directory\n"));
        } else if (fault == "file at user") {
            QVERIFY(QDir(patchHome + "/user").removeRecursively());
            kept = QStringList { world.tp.writeFile(patchHome + "/user", "not a directory\n") };
        } else if (fault == "unreadable configuration") {
            if (root) {
                // Root reads a file whatever its mode; and with its capabilities lowered, Qt
                // would still judge a mode-000 file writable (it asks the permitted set) and
                // replace it. A directory at the path cannot be read as a file either.
                QVERIFY(QFile::remove(world.userConfigPath()));
                kept = QStringList { world.tp.writeFile(
                    world.userConfigPath() + "/settings.json", userConfig(!on)) };
            } else {
                narrowed.path = world.userConfigPath();
                narrowed.mode = {};
            }
        }
        QMap<QString, QByteArray> before;
        for (const QString &path : kept)
            before.insert(path, TestPlatform::readFile(path));
        if (!narrowed.path.isEmpty())
            QVERIFY(QFile::setPermissions(narrowed.path, narrowed.mode));

        world.setAntigravityRunning(false);
        PatchController controller(world.platform());
        QCOMPARE(controller.isEnabled(),
            !on && fault != "unreadable configuration" && fault != "file at user");

        Heartbeat heartbeat;
        if (fault == "read-only patch home") {
            modesApply.emplace();
            if (!modesApply->ok())
                QSKIP("running as root, and file modes cannot be made to apply to this thread");
        }
        controller.toggleEnabled(on);
        if (modesApply)
            modesApply->restore(); // the run's thread keeps what it started with
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);

        if (!narrowed.path.isEmpty()) {
            QVERIFY(QFile::setPermissions(narrowed.path,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        QCOMPARE(controller.errorText(), error.isNull() ? QString() : error.arg(patchHome));
        QCOMPARE(controller.errorText().isNull(), error.isNull());
        QCOMPARE(controller.statusMessage(), status);
        QCOMPARE(controller.isEnabled(), status != Texts::off);
        QCOMPARE(world.node.runs().size(), verb.isEmpty() ? 0 : 1);
        if (!verb.isEmpty())
            QCOMPARE(world.node.runs().first().last(), verb);
        for (const QString &path : kept)
            QCOMPARE(TestPlatform::readFile(path), before.value(path));
    }

    // Scripts that misbehave. The install prints `bulk` bytes of "x" first, then runs its body;
    // the error line is those bytes followed by the row's error, as far as the output cap keeps.
    // Every run ends well within the time allowed.
    void scriptFaults_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("bulk");
        QTest::addColumn<QString>("error"); // null: the install succeeds

        constexpr int fiftyMegabytes = 50 * 1024 * 1024;
        QTest::newRow("killed by SIGKILL, silent")
            << "kill -KILL $$" << 0 << Texts::installFailedPrefix + "9)";
        QTest::newRow("killed by SIGTERM after a line")
            << "echo '正在写入守护服务配置'; kill -TERM $$" << 0
            << QStringLiteral("正在写入守护服务配置");
        QTest::newRow("50 MB of output, then success") << "" << fiftyMegabytes << QString();
        QTest::newRow("50 MB of output, then failure")
            << "echo; echo 'step 3 failed'; exit 1" << fiftyMegabytes
            << QStringLiteral("\nstep 3 failed");
        QTest::newRow("invalid UTF-8, then failure")
            << "printf 'caf\\351 \\377\\n'; exit 1" << 0 << Texts::installFailedPrefix + "1)";
        QTest::newRow("invalid UTF-8, then success") << "printf '\\377\\376\\n'" << 0 << QString();
        QTest::newRow("grandchild keeps the output pipe")
            << "sleep 300 &\necho $! >> \"$state/children.pids\"\necho started" << 0 << QString();
    }

    void scriptFaults()
    {
        QFETCH(QString, body);
        QFETCH(int, bulk);
        QFETCH(QString, error);

        const QString bulkPrinter = bulk > 0
            ? QStringLiteral("head -c %1 /dev/zero | tr '\\000' x\n").arg(bulk)
            : QString();
        FaultWorld world({ .installBody = bulkPrinter + body });
        world.writeUserConfig(userConfig(false));
        PatchController controller(world.platform());

        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        controller.toggleEnabled(true);
        QCOMPARE(controller.statusMessage(), Texts::enabling);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);
        // Nothing a row does takes long (50 MB take a few seconds, more under a sanitizer on a
        // busy machine), unless something waits for the grandchild left behind, which sleeps
        // for five minutes.
        QVERIFY2(clock.elapsed() < 120000, qPrintable(QString::number(clock.elapsed())));

        const bool succeeds = error.isNull();
        // Output past the cap is read and dropped: a flood leaves only its first bytes.
        const QString printed = QString(bulk, u'x') + error;
        const QString expectedError = succeeds ? QString() : printed.left(commandOutputCap);
        QVERIFY2(controller.errorText() == expectedError,
            qPrintable(QStringLiteral("error line of %1 characters: \"%2…\", expected \"%3…\"")
                           .arg(controller.errorText().size())
                           .arg(controller.errorText().left(40), expectedError.left(40))));
        QCOMPARE(controller.errorText().isNull(), succeeds);
        QCOMPARE(controller.isEnabled(), succeeds);
        QCOMPARE(controller.statusMessage(), succeeds ? Texts::onWaiting : Texts::off);

        // The wish was recorded before the install ran, and nothing else changed.
        QJsonObject expected = QJsonDocument::fromJson(userConfig(true)).object();
        QCOMPARE(readObject(world.userConfigPath()), expected);
    }

    // An install that takes its time is waited for, not cut off, and the window keeps beating. It
    // runs without a deadline: held past every deadline the platform has, it is not ended, and it
    // stays in the group of the keeper that holds it, out of the application's session.
    void slowInstallRunsToItsEnd()
    {
        using namespace std::chrono_literals;
        constexpr std::chrono::milliseconds deadlines = 250ms;
        constexpr int heldMs = 1000;
        FaultWorld world({ .installBody
            = QStringLiteral("awk '{ print $5, $6 }' /proc/$$/stat > \"$state/install.pgid\"; "
                             "echo $PPID > \"$state/install.ppid\"") });
        world.tp.setLiveCheckDeadline(deadlines);
        world.tp.setServiceQueryDeadline(deadlines);
        world.writeUserConfig(userConfig(false));
        PatchController controller(world.platform());

        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        world.node.hold("install");
        controller.toggleEnabled(true);
        WAIT_FOR_COMPARE(world.node.runsWith("install").size(), 1, runTimeoutMs);
        QVERIFY(!QTest::qWaitFor([&] { return !controller.isBusy(); }, heldMs));
        QCOMPARE(controller.statusMessage(), Texts::enabling);
        world.node.release("install");
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);

        QVERIFY2(clock.elapsed() >= heldMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(world.node.finished(), QStringList { "install" });
        // Group and session both the keeper's, its parent's.
        const QByteArray keeper = TestPlatform::readFile(world.node.file("install.ppid")).trimmed();
        QCOMPARE(TestPlatform::readFile(world.node.file("install.pgid")).trimmed(),
            keeper + ' ' + keeper);
        QVERIFY(keeper != QByteArray::number(::getpgrp()));
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.isEnabled(), true);
        QCOMPARE(controller.statusMessage(), Texts::onWaiting);
        QVERIFY(keepsUserSettings(readObject(world.userConfigPath())));
    }

    // A doctor that never returns: over many ticks the one process stays the only one, the
    // status keeps saying it is verifying, and switching off still works at once.
    void hungDoctor()
    {
        FaultWorld world({ .doctorBody = QStringLiteral("exec sleep 1000") });
        world.tp.setRefreshInterval(std::chrono::milliseconds(50));
        world.writeUserConfig(userConfig(true));
        world.loadAgent();
        world.setAntigravityRunning(true);
        PatchController controller(world.platform());
        QCOMPARE(controller.statusMessage(), Texts::onVerifying);

        Heartbeat heartbeat;
        WAIT_FOR_COMPARE(world.node.pidsOf("doctor").size(), 1, runTimeoutMs);
        const int doctor = world.node.pidsOf("doctor").first();
        QSignalSpy ticks(&controller, &PatchController::hasFontsChanged);
        WAIT_FOR_VERIFY(ticks.size() >= 10, runTimeoutMs);
        QCOMPARE(world.node.pidsOf("doctor"), QList<int> { doctor });
        QCOMPARE(::kill(doctor, 0), 0);
        QCOMPARE(controller.statusMessage(), Texts::onVerifying);

        controller.toggleEnabled(false);
        WAIT_FOR_COMPARE(controller.isBusy(), false, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);
        QCOMPARE(world.node.runsWith("uninstall").size(), 1);
        QCOMPARE(world.node.pidsOf("doctor"), QList<int> { doctor });
        QJsonObject expected = QJsonDocument::fromJson(userConfig(false)).object();
        QCOMPARE(readObject(world.userConfigPath()), expected);

        QCOMPARE(::kill(doctor, SIGKILL), 0);
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(controller.statusMessage(), Texts::off);
    }

    // Doctor reports of 10 MB are read whole and judged like small ones.
    void largeDoctorReport_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("status");

        const QString tenMegabytesOfX
            = QStringLiteral("head -c 10485760 /dev/zero | tr '\\000' x\n");
        const QString report = QStringLiteral("printf '%s\\n' '")
            + QString::fromUtf8(DoctorReports::confirmed) + QStringLiteral("'\n");
        QTest::newRow("10 MB member ahead of the live window")
            << QStringLiteral("printf '{\"padding\":\"'\n") + tenMegabytesOfX
                + QStringLiteral("printf '\",\"liveWindow\":{\"reachable\":true,"
                                 "\"state\":{\"dictCount\":250,\"hasStyle\":true}}}\\n'")
            << confirmedMessage(250);
        QTest::newRow("10 MB of log lines ahead of the report")
            << QStringLiteral("yes 'attaching to the debugging port' | head -c 10485760\necho\n")
                + report
            << confirmedMessage(250);
        QTest::newRow("10 MB report cut short") << QStringLiteral("printf '{\"padding\":\"'\n")
                + tenMegabytesOfX << Texts::liveUnreadable;
    }

    void largeDoctorReport()
    {
        QFETCH(QString, body);
        QFETCH(QString, status);

        FaultWorld world({ .doctorBody = body });
        world.writeUserConfig(userConfig(true));
        world.loadAgent();
        world.setAntigravityRunning(true);
        auto controller = std::make_unique<PatchController>(world.platform());
        QCOMPARE(controller->statusMessage(), Texts::onVerifying);

        Heartbeat heartbeat;
        WAIT_FOR_COMPARE(controller->statusMessage(), status, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);
        QCOMPARE(controller->errorText(), QString());
        controller.reset();
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        QVERIFY(keepsUserSettings(readObject(world.userConfigPath())));
    }

    // Two windows over the same patch home: one switches the patch on and off while the other
    // picks presets, round after round. Each round the other window picks once as the run
    // starts (racing the enable's own write) and once more while the script runs. Between any
    // two steps the file is one whole JSON object with the user's settings, and once a round is
    // over the last choice is what the file holds and what both windows show.
    void twoWindowsWriteOneFile()
    {
        FaultWorld world;
        world.writeUserConfig(userConfig(false));
        PatchController switching(world.platform());
        PatchController picking(world.platform());

        const auto days = Presets::allCases<DayPreset>();
        const auto nights = Presets::allCases<NightPreset>();
        const auto choice = [&](int k) {
            return std::pair { days[std::size_t(k) % days.size()],
                nights[std::size_t(k / int(days.size())) % nights.size()] };
        };
        QString firstDamage;
        // Read as the window reads it: the file is written in place, and a reader in this process
        // that bypassed the configuration's lock could catch a write half-way through its bytes.
        const PatchHome reader(world.platform());
        const auto check = [&](const char *step, int round) {
            const QJsonObject config = reader.readUserConfig();
            if (firstDamage.isEmpty() && !keepsUserSettings(config))
                firstDamage = QStringLiteral("round %1, %2: %3")
                                  .arg(round)
                                  .arg(QLatin1String(step),
                                      QString::fromUtf8(QJsonDocument(config).toJson()));
        };
        // One line for the state after a round: the file's switch and presets, then what each
        // window shows.
        const auto summary = [](int round, const QJsonObject &config, const QString &shown) {
            return QStringLiteral("round %1: enabled %2, file %3/%4, shown %5")
                .arg(round)
                .arg(config.value("enabled").toBool())
                .arg(config.value("preset").toString(), config.value("darkPreset").toString(),
                    shown);
        };
        const auto shown = [](const PatchController &controller) {
            return Presets::rawValue(controller.dayPreset()) + u'/'
                + Presets::rawValue(controller.nightPreset());
        };

        Heartbeat heartbeat;
        constexpr int rounds = 50;
        for (int round = 0; round < rounds; ++round) {
            const bool on = round % 2 == 0;
            const auto [firstDay, firstNight] = choice(2 * round);
            const auto [lastDay, lastNight] = choice(2 * round + 1);

            world.hold();
            switching.toggleEnabled(on);
            picking.applyPresets(firstDay, firstNight);
            check("first pick", round);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             check("script starting", round);
                             return world.node.runs().size() == round + 1;
                         },
                         Waits::scaled(runTimeoutMs)),
                qPrintable(QStringLiteral("round %1: the script did not start").arg(round)));
            picking.applyPresets(lastDay, lastNight);
            check("last pick", round);
            world.release();
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             check("run ending", round);
                             return !switching.isBusy() && backgroundWorkInFlight() == 0;
                         },
                         Waits::scaled(runTimeoutMs)),
                qPrintable(QStringLiteral("round %1: the run did not end").arg(round)));
            check("run over", round);

            QCOMPARE(switching.errorText(), QString());
            QCOMPARE(switching.isEnabled(), on);
            const QJsonObject config = readObject(world.userConfigPath());
            QJsonObject expected { { "enabled", on }, { "preset", Presets::rawValue(lastDay) },
                { "darkPreset", Presets::rawValue(lastNight) } };
            const QString last = Presets::rawValue(lastDay) + u'/' + Presets::rawValue(lastNight);
            QCOMPARE(summary(round, config, shown(switching) + " and " + shown(picking)),
                summary(round, expected, last + " and " + last));
        }
        VERIFY_HEARTBEAT(heartbeat);
        QVERIFY2(firstDamage.isEmpty(), qPrintable(firstDamage));
    }

    // Links planted where the log and the deployed patch belong: the run replaces them and
    // leaves what they pointed to as it was.
    void plantedLinksAreNotFollowed()
    {
        FaultWorld world(
            { .installBody = QStringLiteral("echo boom; exit 3"), .carriedPatch = true });
        world.writeUserConfig(userConfig(false));
        const QString logPath = world.tp.logFile();
        const QString precious = world.tp.writeFile(world.file("precious"), "keep me\n");
        QVERIFY(QFile::link(precious, logPath));
        const QString elsewhere = world.file("elsewhere");
        world.tp.writeFile(elsewhere + "/install.mjs", "// someone else's script\n");
        world.tp.writeFile(elsewhere + "/core/manifest.json", "{\"version\":1}\n");
        world.tp.writeFile(elsewhere + "/marker", "keep me\n");
        const QString deployed = world.patchHome() + "/bundled-patch";
        QVERIFY(QFile::link(elsewhere, deployed));
        const QMap<QString, QByteArray> elsewhereBefore = TestPlatform::treeOf(elsewhere);
        PatchController controller(world.platform());

        Heartbeat heartbeat;
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        VERIFY_HEARTBEAT(heartbeat);

        QCOMPARE(controller.errorText(), QStringLiteral("boom"));
        QCOMPARE(controller.statusMessage(), Texts::off);
        QCOMPARE(TestPlatform::readFile(precious), QByteArray("keep me\n"));
        QCOMPARE(TestPlatform::treeOf(elsewhere), elsewhereBefore);

        const QString node = world.node.systemPath();
        const QString script = deployed + "/install.mjs";
        const QStringList install { node, PatchNames::nodeWarningFlag, script, "install" };
        QCOMPARE(world.node.runs(), QList<QStringList> { install });
        QVERIFY(!QFileInfo(deployed).isSymLink());
        QCOMPARE(
            TestPlatform::treeOf(deployed), TestPlatform::treeOf(world.tp.resources() + "/patch"));
        QVERIFY(!QFileInfo(logPath).isSymLink());
        const QByteArray log = TestPlatform::readFile(logPath);
        QVERIFY2(log.endsWith(QStringLiteral("] %1 %2 %3 install -> exit 3\nboom\n")
                                  .arg(node, PatchNames::nodeWarningFlag, script)
                                  .toUtf8()),
            log.constData());
        QVERIFY(keepsUserSettings(readObject(world.userConfigPath())));
    }

    // A home whose path holds blanks, quotes and command substitutions: every path reaches the
    // runtime as one argument, literally, and nothing in it is ever run.
    void homeWithShellCharacters()
    {
        FaultWorld hostile({ .homeName = QStringLiteral("ho me'\"$(touch pwned)`touch pwned2`"),
            .carriedRuntime = true,
            .carriedPatch = true });
        hostile.writeUserConfig(userConfig(false));
        hostile.setAntigravityRunning(true);
        PatchController controller(hostile.platform());

        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.isEnabled(), true);
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmedMessage(250), runTimeoutMs);
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);

        controller.toggleEnabled(false);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.statusMessage(), Texts::off);

        const QString patchHome = hostile.patchHome();
        const QString node = patchHome + "/runtime/node";
        const QString script = patchHome + "/bundled-patch/install.mjs";
        const QList<QStringList> runs = hostile.node.runs();
        QVERIFY(runs.size() >= 3);
        QCOMPARE(
            runs.first(), QStringList({ node, PatchNames::nodeWarningFlag, script, "install" }));
        QCOMPARE(runs.at(1), QStringList({ node, PatchNames::nodeWarningFlag, script, "doctor" }));
        QCOMPARE(
            runs.last(), QStringList({ node, PatchNames::nodeWarningFlag, script, "uninstall" }));
        QJsonObject expected = QJsonDocument::fromJson(userConfig(false)).object();
        QCOMPARE(readObject(hostile.userConfigPath()), expected);

        for (const QString &where : { hostile.tp.root(), QDir::currentPath() }) {
            QDirIterator it(where, { "pwned", "pwned2" },
                QDir::AllEntries | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
        }
    }

    // The user/ folder cannot be written, the file in it can: the choice is still saved, in
    // place, as the last resort. On a full disk (a file-size limit in a child process) the room
    // is asked for before the first byte is written, so the old file stays whole.
    void userFolderNotWritable_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("room on the disk") << false;
        QTest::newRow("full disk") << true;
    }

    void userFolderNotWritable()
    {
        QFETCH(bool, fullDisk);

        FaultWorld world;
        world.writeUserConfig(userConfig(true));
        const QByteArray before = TestPlatform::readFile(world.userConfigPath());
        const QString userDir = world.patchHome() + "/user";
        struct Widened
        {
            QString path;
            ~Widened() { ::chmod(QFile::encodeName(path).constData(), 0755); }
        } widened { userDir };
        QCOMPARE(::chmod(QFile::encodeName(userDir).constData(), 0555), 0);
        FileModesApplyToRoot modesApply;
        if (!modesApply.ok())
            QSKIP("running as root, and file modes cannot be made to apply to this thread");

        const PatchHome home(world.platform());
        const auto pick = [&home] {
            return failure(home.updateUserConfig([](QJsonObject &config) {
                config.insert("preset", "claude-desktop");
                config.insert("darkPreset", "onyx");
            })).toUtf8();
        };
        if (fullDisk) {
            const FaultInjection::ChildOutcome child
                = FaultInjection::runInChild(pick, 16, FaultInjection::PastTheLimit::writeFails);
            QVERIFY(child.endedInTime);
            QCOMPARE(QString::fromUtf8(child.reply),
                QStringLiteral("无法写入配置文件 “%1”: %2")
                    .arg(world.userConfigPath(), strerrorText(EFBIG)));
        } else {
            QCOMPARE(pick(), QByteArray());
        }
        modesApply.restore();

        if (fullDisk) {
            QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        } else {
            QJsonObject expected = QJsonDocument::fromJson(userConfig(true)).object();
            expected.insert("preset", "claude-desktop");
            expected.insert("darkPreset", "onyx");
            QCOMPARE(readObject(world.userConfigPath()), expected);
        }
        QCOMPARE(QDir(userDir).entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "config.json" });
    }

    // A named pipe planted at the configuration path while the window is open: the enable run
    // neither waits for a writer inside the configuration lock nor leaves the lock held, so the
    // preset pick that follows returns at once. The pipe is no file to record the wish in: it
    // stays as it is, the install does not run, and the error line says why.
    void namedPipeAtTheConfigurationPath()
    {
        FaultWorld world;
        world.writeUserConfig(userConfig(false));
        PatchController controller(world.platform());
        QVERIFY(QFile::remove(world.userConfigPath()));
        QVERIFY(FaultInjection::makeFifo(world.userConfigPath()));
        // A run stuck on the pipe is let go when the test ends, whichever way it ends.
        struct ReleasePipe
        {
            QString path;
            ~ReleasePipe()
            {
                QElapsedTimer clock;
                clock.start();
                while (backgroundWorkInFlight() > 0 && clock.elapsed() < runTimeoutMs) {
                    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                    QTest::qWait(5);
                }
            }
        } release { world.userConfigPath() };

        Heartbeat heartbeat;
        controller.toggleEnabled(true);
        WAIT_FOR_COMPARE(controller.isBusy(), false, 5000);
        WAIT_UNTIL_NO_BACKGROUND_WORK(5000);
        VERIFY_HEARTBEAT(heartbeat);
        QCOMPARE(controller.errorText(),
            QStringLiteral("无法写入配置文件 “%1”: 不是普通文件").arg(world.userConfigPath()));
        QCOMPARE(world.node.runs(), QList<QStringList>());
        QCOMPARE(controller.statusMessage(), Texts::off);

        QElapsedTimer pick;
        pick.start();
        controller.applyPresets(DayPreset::claudeWhite, NightPreset::claudeWarm);
        QVERIFY(pick.elapsed() < largestAllowedGapMs);
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(world.userConfigPath()).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    // At every moment of a write the file reads as the configuration it held or as the one being
    // written, never as a third: not as the old text with zeros after it, nor as the new text with
    // the tail of the old. Whoever reads it meanwhile (the patch, another window) finds the one
    // or the other. The new text is longer, shorter or as long; user/ may take no new file (where
    // the last resort used to write in place).
    void everyMomentReadsAsOneConfiguration_data()
    {
        QTest::addColumn<QString>("oldPreset");
        QTest::addColumn<QString>("newPreset");
        QTest::addColumn<bool>("folderWritable");
        for (const bool writable : { true, false }) {
            const char *folder = writable ? "" : ", user/ not writable";
            QTest::addRow("longer text%s", folder) << "x"
                                                   << "claude-desktop" << writable;
            QTest::addRow("shorter text%s", folder)
                << QString(300, u'x') << "parchment" << writable;
            QTest::addRow("text of the same length%s", folder) << "onyx"
                                                               << "ONYX" << writable;
        }
    }

    void everyMomentReadsAsOneConfiguration()
    {
        QFETCH(QString, oldPreset);
        QFETCH(QString, newPreset);
        QFETCH(bool, folderWritable);

        TestPlatform world;
        QJsonObject config = QJsonDocument::fromJson(userConfig(true)).object();
        config.insert("preset", oldPreset);
        world.writeUserConfig(QJsonDocument(config).toJson());
        const QString userDir = world.patchHome() + "/user";
        struct Widened
        {
            QString path;
            ~Widened() { ::chmod(QFile::encodeName(path).constData(), 0755); }
        } widened { userDir };
        std::optional<FileModesApplyToRoot> modesApply;
        if (!folderWritable) {
            QCOMPARE(::chmod(QFile::encodeName(userDir).constData(), 0555), 0);
            modesApply.emplace();
            if (!modesApply->ok())
                QSKIP("running as root, and file modes cannot be made to apply to this thread");
        }

        FileWatch watch { world.userConfigPath(), config, config };
        watch.after.insert("preset", newPreset);
        const PatchHome home(world.platform());
        activeWatch = &watch;
        const std::optional<PatchError> written = home.updateUserConfig(
            [&newPreset](QJsonObject &edited) { edited.insert("preset", newPreset); });
        activeWatch = nullptr;
        if (modesApply)
            modesApply->restore();

        QVERIFY2(watch.firstOther.isNull(), watch.firstOther.constData());
        QCOMPARE(failure(written), QString());
        QCOMPARE(readObject(world.userConfigPath()), watch.after);
        // The write was seen going into the file itself.
        QVERIFY(watch.looks > 0);
    }

    // No home at all (the platform finds none): nothing is read or created under the root
    // directory. The patch counts as off, a preset pick writes nothing, and a run ends with an
    // error line without running anything.
    void noHomeAtAll()
    {
        const QStringList underRoot { "/.gemini", "/Library", "/user" };
        for (const QString &path : underRoot) {
            if (QFileInfo::exists(path))
                QSKIP(qPrintable(path + " exists already on this machine"));
        }
        // Whatever a broken build creates there is taken away again, and fails the test.
        struct UnderRootCheck
        {
            QStringList paths;
            QStringList created() const
            {
                QStringList found;
                for (const QString &path : paths) {
                    if (QFileInfo::exists(path))
                        found << path;
                }
                return found;
            }
            ~UnderRootCheck()
            {
                for (const QString &path : created()) {
                    std::error_code ignored;
                    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
                }
            }
        } underRootCheck { underRoot };

        FaultWorld world({ .carriedRuntime = true, .carriedPatch = true });
        auto platform = std::make_shared<Platform>(*world.platform());
        platform->homeDirectory = [] { return QString(); };
        PatchController controller(platform);
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);

        controller.applyPresets(DayPreset::vintageParchment, NightPreset::claudeWarm);
        for (const bool on : { true, false }) {
            controller.toggleEnabled(on);
            WAIT_UNTIL_IDLE(controller, runTimeoutMs);
            QCOMPARE(controller.errorText(), QStringLiteral("未找到用户主目录"));
            QCOMPARE(controller.statusMessage(), Texts::off);
        }
        QCOMPARE(world.node.runs(), QList<QStringList>());
        QCOMPARE(world.tp.launchctlCalls(), QStringList());
        QCOMPARE(underRootCheck.created(), QStringList());
    }

    // Without a usable HOME the home directory comes from the password database: never the root
    // directory, never nothing, so the patch home is never put under "/".
    void homeFromPasswordDatabase_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("value");
        QTest::newRow("HOME unset") << std::optional<QByteArray>();
        QTest::newRow("HOME empty") << std::optional(QByteArray());
        QTest::newRow("HOME relative") << std::optional(QByteArray("home/ada"));
    }

    void homeFromPasswordDatabase()
    {
        QFETCH(std::optional<QByteArray>, value);

        const passwd *entry = ::getpwuid(::getuid());
        QVERIFY(entry && entry->pw_dir);
        const QString passwordHome = QFile::decodeName(entry->pw_dir);
        if (passwordHome.isEmpty() || passwordHome == u"/")
            QSKIP("this user's home in the password database is the root directory itself");

        const ScopedEnvironment home("HOME", value);
        const std::shared_ptr<const Platform> platform = Platform::system();
        QCOMPARE(platform->homeDirectory(), passwordHome);
        const PatchHome patchHome(platform);
        QCOMPARE(patchHome.targetDir(), passwordHome + PatchNames::patchHomeSuffix);
        QVERIFY(patchHome.plistPath().startsWith(passwordHome + u'/'));
    }
};

// The stand-ins for the C library's calls that change a file's bytes or length (see FileWatch).
extern "C" ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    static const auto real
        = libraryFunction<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    const ssize_t result = real(fd, buffer, size, offset);
    const int error = errno;
    lookAtTheWatchedFile();
    errno = error;
    return result;
}

// glibc declares it noexcept; macOS's C library does not, and the two must agree.
#ifdef __linux__
extern "C" int ftruncate(int fd, off_t length) noexcept
#else
extern "C" int ftruncate(int fd, off_t length)
#endif
{
    static const auto real = libraryFunction<int (*)(int, off_t)>("ftruncate");
    const int result = real(fd, length);
    const int error = errno;
    lookAtTheWatchedFile();
    errno = error;
    return result;
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
