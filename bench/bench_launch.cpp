// SPDX-License-Identifier: MIT
// The window as a process: the application's window against a bare Qt Quick window of the same
// size and controls, and against the same drawing the application's texts in its faces and
// sizes, launched in turn many times (first frame, peak memory), and the idle cost of
// the application itself over a minute. Every process gets an empty home directory of its own
// and draws offscreen with the software renderer. Prints one Markdown table row per result.
//
//   bench_launch [--launches N] [--idle-seconds S]
#include "BenchSupport.h"
#include "PatchNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace bench;

namespace {

QString sibling(const QString &name)
{
    const QString path = QCoreApplication::applicationDirPath() + u'/' + name;
    if (!QFile::exists(path))
        fail(path + QStringLiteral(" is missing"));
    return path;
}

// Our environment with an empty home of the process's own, offscreen, software-rendered.
QProcessEnvironment environmentWithHome(const QString &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    return environment;
}

struct Launch
{
    double firstFrame = 0; // from main() to the first frame
    double shown = 0; // from main() to the window's show event, its construction done
    double fromSpawn = 0; // from starting the process to the first frame
    double peakKiB = 0; // at the first frame
};

Launch launchOnce(const QString &program, const QStringList &arguments = {})
{
    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary directory"));
    QFile::setPermissions(
        home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess process;
    process.setProcessEnvironment(environmentWithHome(home.path()));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double spawned = monotonicSeconds();
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(-1);
        fail(program + QStringLiteral(" did not show its first frame within a minute"));
    }
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(program + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAllStandardError()));

    std::optional<double> firstFrame, shown, frame, peak;
    for (const QByteArray &field : output.trimmed().split(' ')) {
        const qsizetype equals = field.indexOf('=');
        const QByteArray key = field.left(equals);
        const double value = field.mid(equals + 1).toDouble();
        if (key == "first_frame")
            firstFrame = value;
        else if (key == "created")
            shown = value;
        else if (key == "frame")
            frame = value;
        else if (key == "peak_kib")
            peak = value;
    }
    if (!firstFrame || !shown || !frame || !peak)
        fail(program + QStringLiteral(" reported no first frame: ") + QString::fromUtf8(output));
    return { *firstFrame, *shown, *frame - spawned, *peak };
}

QString formatKiB(double kib)
{
    return QStringLiteral("%1 MiB").arg(kib / 1024, 0, 'f', 1);
}

// The launches of one program, and their ratios to the application's launches of the same round.
struct Launches
{
    QString name;
    QString program;
    QStringList arguments;
    std::vector<Launch> launches;

    std::vector<double> values(double Launch::*field) const
    {
        std::vector<double> result;
        for (const Launch &launch : launches)
            result.push_back(launch.*field);
        return result;
    }
};

std::vector<double> ratios(const Launches &ours, const Launches &floor, double Launch::*field)
{
    std::vector<double> result;
    for (size_t i = 0; i < ours.launches.size(); ++i)
        result.push_back(ours.launches[i].*field / floor.launches[i].*field);
    return result;
}

// The application's window against each floor in turn: the bare window (the same controls and
// a few Chinese texts in the default face) and the typed one (the application's texts in its
// faces and sizes), each with its own targets.
void benchmarkFirstFrame(int launches)
{
    Launches ours { QStringLiteral("window"), sibling(QStringLiteral("bench_window")), {}, {} };
    const QString floorProgram = sibling(QStringLiteral("bench_bare_window"));
    Launches bare { QStringLiteral("bare window"), floorProgram, {}, {} };
    Launches typed { QStringLiteral("bare window with the application's type"), floorProgram,
        { QStringLiteral("--typed") }, {} };
    Launches *const all[] = { &ours, &bare, &typed };
    // One unrecorded launch of each: the first start after a build reads everything from disk.
    for (const Launches *each : all)
        launchOnce(each->program, each->arguments);

    for (int i = 0; i < launches; ++i) {
        progress(QStringLiteral("window launch %1 of %2").arg(i + 1).arg(launches));
        // Each round in another order, so that no program always comes first.
        for (int j = 0; j < 3; ++j) {
            Launches *each = all[(i + j) % 3];
            each->launches.push_back(launchOnce(each->program, each->arguments));
        }
    }

    struct Targets
    {
        const Launches *floor;
        double firstFrame;
        double peak;
    };
    for (const Targets &targets : { Targets { &typed, 1.2, 1.15 }, Targets { &bare, 1.3, 1.2 } }) {
        const Launches &floor = *targets.floor;
        const Spread frameRatio = spreadOf(ratios(ours, floor, &Launch::firstFrame));
        printRow({ QStringLiteral("Window against the %1: first frame from main() (%2 launches "
                                  "each)")
                       .arg(floor.name)
                       .arg(launches),
            formatSpread(spreadOf(ours.values(&Launch::firstFrame)), formatSeconds),
            formatSpread(spreadOf(floor.values(&Launch::firstFrame)), formatSeconds),
            formatRatioSpread(frameRatio),
            QStringLiteral("≤ %1×").arg(targets.firstFrame, 0, 'f', 2),
            verdict(frameRatio.median <= targets.firstFrame) });
        printRow({ QStringLiteral("… of which building the window, main() to its show event"),
            formatSpread(spreadOf(ours.values(&Launch::shown)), formatSeconds),
            formatSpread(spreadOf(floor.values(&Launch::shown)), formatSeconds),
            formatRatioSpread(spreadOf(ratios(ours, floor, &Launch::shown))), QStringLiteral("—"),
            QStringLiteral("—") });
        printRow({ QStringLiteral("… first frame from process start (for reference)"),
            formatSpread(spreadOf(ours.values(&Launch::fromSpawn)), formatSeconds),
            formatSpread(spreadOf(floor.values(&Launch::fromSpawn)), formatSeconds),
            formatRatioSpread(spreadOf(ratios(ours, floor, &Launch::fromSpawn))),
            QStringLiteral("—"), QStringLiteral("—") });
        const Spread peakRatio = spreadOf(ratios(ours, floor, &Launch::peakKiB));
        printRow({ QStringLiteral("Window against the %1: peak RSS at the first frame (VmHWM)")
                       .arg(floor.name),
            formatSpread(spreadOf(ours.values(&Launch::peakKiB)), formatKiB),
            formatSpread(spreadOf(floor.values(&Launch::peakKiB)), formatKiB),
            formatRatioSpread(peakRatio), QStringLiteral("≤ %1×").arg(targets.peak, 0, 'f', 2),
            verdict(peakRatio.median <= targets.peak) });
    }
}

// CPU time (user and system, every thread) in seconds, and the resident set, of a process.
struct Usage
{
    double cpuSeconds = -1; // from /proc/PID/stat, in clock ticks
    double scheduledSeconds = 0; // the threads' time on a CPU from schedstat, in nanoseconds
    double childrenCpuSeconds = 0; // of its children it has waited for, and theirs, in ticks
    long residentKiB = -1;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the parenthesised name; utime and stime are the 14th and 15th.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            const double ticks = double(::sysconf(_SC_CLK_TCK));
            usage.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
            usage.childrenCpuSeconds = (fields[13].toDouble() + fields[14].toDouble()) / ticks;
        }
    }
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + u'/' + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            usage.scheduledSeconds += schedstat.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return usage;
}

// Two processes side by side (a burst of load from elsewhere falls on both alike): past their
// start-up, their usage before and after the given seconds; both are ended afterwards.
struct SideBySide
{
    Usage firstBefore, firstAfter, secondBefore, secondAfter;
    double elapsed = 0;
};

SideBySide measureSideBySide(QProcess &first, QProcess &second, int seconds, const QString &what)
{
    if (!first.waitForStarted(-1) || !second.waitForStarted(-1))
        fail(QStringLiteral("cannot start the processes measured for ") + what);
    progress(
        QStringLiteral("%1: settling for 5 s, then measuring for %2 s").arg(what).arg(seconds));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    SideBySide measured;
    const double start = monotonicSeconds();
    measured.firstBefore = usageOf(first.processId());
    measured.secondBefore = usageOf(second.processId());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measured.elapsed = monotonicSeconds() - start;
    measured.firstAfter = usageOf(first.processId());
    measured.secondAfter = usageOf(second.processId());
    const bool bothAlive
        = first.state() == QProcess::Running && second.state() == QProcess::Running;
    for (QProcess *process : { &first, &second }) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
    for (const Usage *usage : { &measured.firstBefore, &measured.firstAfter, &measured.secondBefore,
             &measured.secondAfter }) {
        if (!bothAlive || usage->cpuSeconds < 0)
            fail(QStringLiteral("a process measured for %1 ended early").arg(what));
    }
    return measured;
}

void benchmarkIdle(int seconds)
{
    const QString application = sibling(QStringLiteral("corvella"));
    const QString bare = sibling(QStringLiteral("bench_bare_window"));
    QTemporaryDir applicationHome, bareHome;
    if (!applicationHome.isValid() || !bareHome.isValid())
        fail(QStringLiteral("no temporary directory"));
    for (const QTemporaryDir *home : { &applicationHome, &bareHome })
        QFile::setPermissions(
            home->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Both at once: a burst of load from elsewhere falls on both alike.
    QProcess ours, floor;
    ours.setProcessEnvironment(environmentWithHome(applicationHome.path()));
    floor.setProcessEnvironment(environmentWithHome(bareHome.path()));
    for (QProcess *process : { &ours, &floor }) {
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }
    ours.start(application, {});
    floor.start(bare, { QStringLiteral("--stay") });
    // Past start-up and the first refresh tick.
    const SideBySide measured = measureSideBySide(ours, floor, seconds, QStringLiteral("idle"));
    const Usage &oursBefore = measured.firstBefore, &oursAfter = measured.firstAfter;
    const Usage &floorBefore = measured.secondBefore, &floorAfter = measured.secondAfter;
    const double elapsed = measured.elapsed;

    // The share is the threads' time on a CPU as the scheduler counts it, in nanoseconds. The
    // user and system times of /proc/PID/stat come in clock ticks of 10 ms, a third of what the
    // target allows in a minute: they are shown beside it.
    const double oursShare = (oursAfter.scheduledSeconds - oursBefore.scheduledSeconds) / elapsed;
    const double floorShare
        = (floorAfter.scheduledSeconds - floorBefore.scheduledSeconds) / elapsed;
    const auto describe = [elapsed](double share, const Usage &before, const Usage &after) {
        return QStringLiteral("%1% of one core (%2 ms by schedstat in %3 s; %4 ms by "
                              "/proc/PID/stat; RSS %5 → %6 KiB)")
            .arg(share * 100, 0, 'f', 3)
            .arg(share * elapsed * 1e3, 0, 'f', 1)
            .arg(elapsed, 0, 'f', 0)
            .arg((after.cpuSeconds - before.cpuSeconds) * 1e3, 0, 'f', 0)
            .arg(before.residentKiB)
            .arg(after.residentKiB);
    };
    printRow({ QStringLiteral("Idle: the application, patch off, offscreen"),
        describe(oursShare, oursBefore, oursAfter), describe(floorShare, floorBefore, floorAfter),
        QStringLiteral("—"), QStringLiteral("≤ 0.050% of one core"),
        verdict(oursShare <= 0.0005) });
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + path);
}

// The CPU time the application costs a minute while it checks the patch live (switched on, the
// editor running: a check every 3.5 s, each a keeper and the doctor), against the same with the
// patch off. The demo's application, over a throwaway home each: its stand-in patch's doctor is a
// Node.js script, as the real one. The CPU time counts the application's threads and every
// process it has started and waited for.
void benchmarkLiveChecking(int seconds)
{
    const QString demo = sibling(QStringLiteral("corvella-demo"));
    QTemporaryDir onRoot, offRoot, editorFolder;
    if (!onRoot.isValid() || !offRoot.isValid() || !editorFolder.isValid())
        fail(QStringLiteral("no temporary directory"));
    // The editor: a process of this user's named Antigravity.
    const QString editor = editorFolder.path() + QStringLiteral("/Antigravity");
    if (!QFile::copy(QStringLiteral("/bin/sleep"), editor))
        fail(QStringLiteral("cannot make the stand-in editor"));
    QProcess editorProcess;
    editorProcess.start(editor, { QStringLiteral("infinity") });
    if (!editorProcess.waitForStarted(-1))
        fail(QStringLiteral("cannot start the stand-in editor"));

    // Switched on: in the configuration, and the agent there and loaded for the demo's service
    // manager. Switched off: nothing there.
    const QString onHome = onRoot.path() + QStringLiteral("/home");
    writeFile(onHome + PatchNames::patchHomeSuffix + PatchNames::userConfigSuffix,
        R"({"enabled": true})");
    writeFile(onHome + PatchNames::plistSuffix, "<plist/>");
    writeFile(onHome + QStringLiteral("/.demo-launchd/") + PatchNames::serviceLabel
            + QStringLiteral(".loaded"),
        {});

    QProcess on, off;
    const std::pair<QProcess *, QString> processes[]
        = { { &on, onRoot.path() }, { &off, offRoot.path() } };
    for (const auto &[process, root] : processes) {
        QProcessEnvironment environment = environmentWithHome(root);
        // Each its own instance, and no notices.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(demo, { root });
    }
    const SideBySide measured = measureSideBySide(on, off, seconds, QStringLiteral("live checks"));
    editorProcess.kill();
    editorProcess.waitForFinished(-1);
    const Usage &onBefore = measured.firstBefore, &onAfter = measured.firstAfter;
    const Usage &offBefore = measured.secondBefore, &offAfter = measured.secondAfter;
    const double elapsed = measured.elapsed;
    // The checks ran: their processes' time came back to the application.
    const double checks = onAfter.childrenCpuSeconds - onBefore.childrenCpuSeconds;
    if (checks <= 0)
        fail(QStringLiteral("the switched-on application ran no live check"));

    // The process's own time from /proc/PID/stat, which keeps the time of its threads that have
    // ended (each check runs on a thread of its own), unlike the live threads' schedstat.
    const auto perMinute = [elapsed](const Usage &before, const Usage &after) {
        return (after.cpuSeconds - before.cpuSeconds + after.childrenCpuSeconds
                   - before.childrenCpuSeconds)
            / elapsed * 60;
    };
    const double onCost = perMinute(onBefore, onAfter);
    const double offCost = perMinute(offBefore, offAfter);
    const auto describe = [elapsed](double cost, const Usage &before, const Usage &after) {
        return QStringLiteral("%1 a minute, %2% of one core (its threads %3 ms, its checks %4 ms "
                              "in %5 s)")
            .arg(formatSeconds(cost))
            .arg(cost / 60 * 100, 0, 'f', 3)
            .arg((after.cpuSeconds - before.cpuSeconds) * 1e3, 0, 'f', 0)
            .arg((after.childrenCpuSeconds - before.childrenCpuSeconds) * 1e3, 0, 'f', 0)
            .arg(elapsed, 0, 'f', 0);
    };
    printRow({ QStringLiteral("CPU a minute: the application checking live (patch on, editor "
                              "running, Node.js doctor) vs patch off"),
        describe(onCost, onBefore, onAfter), describe(offCost, offBefore, offAfter),
        formatRatio(onCost / std::max(offCost, 1e-9)), QStringLiteral("—"), QStringLiteral("—") });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int launches = 15;
    int idleSeconds = 60;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--launches"))
            launches = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = args[i + 1].toInt();
        else
            fail(QStringLiteral("unknown option ") + args[i]);
    }
    if (launches > 0)
        benchmarkFirstFrame(launches);
    if (idleSeconds > 0) {
        benchmarkIdle(idleSeconds);
        benchmarkLiveChecking(idleSeconds);
    }
    return 0;
}
