// SPDX-License-Identifier: MIT
// The window as a process: the application's window against a bare Qt Quick window of the same
// size and controls, launched in turn many times (first frame, peak memory), and the idle cost of
// the application itself over a minute. Every process gets an empty home directory of its own
// and draws offscreen with the software renderer. Prints one Markdown table row per result.
//
//   bench_launch [--launches N] [--idle-seconds S]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

using namespace bench;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_launch: %s\n", qPrintable(what));
    std::exit(1);
}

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

Launch launchOnce(const QString &program)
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
    process.start(program, {});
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

void benchmarkFirstFrame(int launches)
{
    const QString window = sibling(QStringLiteral("bench_window"));
    const QString bare = sibling(QStringLiteral("bench_bare_window"));
    // One unrecorded launch of each: the first start after a build reads everything from disk.
    launchOnce(window);
    launchOnce(bare);

    std::vector<double> frames[2], shows[2], spawns[2], peaks[2];
    std::vector<double> frameRatios, showRatios, spawnRatios, peakRatios;
    for (int i = 0; i < launches; ++i) {
        progress(QStringLiteral("window launch %1 of %2").arg(i + 1).arg(launches));
        // Alternating which goes first.
        Launch ours, floor;
        if (i % 2 == 0) {
            ours = launchOnce(window);
            floor = launchOnce(bare);
        } else {
            floor = launchOnce(bare);
            ours = launchOnce(window);
        }
        frames[0].push_back(ours.firstFrame);
        frames[1].push_back(floor.firstFrame);
        shows[0].push_back(ours.shown);
        shows[1].push_back(floor.shown);
        spawns[0].push_back(ours.fromSpawn);
        spawns[1].push_back(floor.fromSpawn);
        peaks[0].push_back(ours.peakKiB);
        peaks[1].push_back(floor.peakKiB);
        frameRatios.push_back(ours.firstFrame / floor.firstFrame);
        showRatios.push_back(ours.shown / floor.shown);
        spawnRatios.push_back(ours.fromSpawn / floor.fromSpawn);
        peakRatios.push_back(ours.peakKiB / floor.peakKiB);
    }

    const Spread frameRatio = spreadOf(frameRatios);
    printRow({ QStringLiteral("Window: first frame from main() (%1 launches each)").arg(launches),
        formatSpread(spreadOf(frames[0]), formatSeconds),
        formatSpread(spreadOf(frames[1]), formatSeconds), formatRatioSpread(frameRatio),
        QStringLiteral("≤ 1.30×"), verdict(frameRatio.median <= 1.3) });
    printRow({ QStringLiteral("… of which building the window, main() to its show event"),
        formatSpread(spreadOf(shows[0]), formatSeconds),
        formatSpread(spreadOf(shows[1]), formatSeconds), formatRatioSpread(spreadOf(showRatios)),
        QStringLiteral("—"), QStringLiteral("—") });
    printRow({ QStringLiteral("Window: first frame from process start (for reference)"),
        formatSpread(spreadOf(spawns[0]), formatSeconds),
        formatSpread(spreadOf(spawns[1]), formatSeconds), formatRatioSpread(spreadOf(spawnRatios)),
        QStringLiteral("—"), QStringLiteral("—") });
    const Spread peakRatio = spreadOf(peakRatios);
    printRow({ QStringLiteral("Window: peak RSS at the first frame (VmHWM)"),
        formatSpread(spreadOf(peaks[0]), formatKiB), formatSpread(spreadOf(peaks[1]), formatKiB),
        formatRatioSpread(peakRatio), QStringLiteral("≤ 1.20×"),
        verdict(peakRatio.median <= 1.2) });
}

// CPU time (user and system, every thread) in seconds, and the resident set, of a process.
struct Usage
{
    double cpuSeconds = -1; // from /proc/PID/stat, in clock ticks
    double scheduledSeconds = 0; // the threads' time on a CPU from schedstat, in nanoseconds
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
    if (!ours.waitForStarted(-1) || !floor.waitForStarted(-1))
        fail(QStringLiteral("cannot start the idle processes"));

    // Past start-up and the first refresh tick.
    progress(QStringLiteral("idle: settling for 5 s, then measuring for %1 s").arg(seconds));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double start = monotonicSeconds();
    const Usage oursBefore = usageOf(ours.processId());
    const Usage floorBefore = usageOf(floor.processId());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = monotonicSeconds() - start;
    const Usage oursAfter = usageOf(ours.processId());
    const Usage floorAfter = usageOf(floor.processId());

    const bool bothAlive = ours.state() == QProcess::Running && floor.state() == QProcess::Running;
    for (QProcess *process : { &ours, &floor }) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
    if (!bothAlive || oursBefore.cpuSeconds < 0 || oursAfter.cpuSeconds < 0
        || floorBefore.cpuSeconds < 0 || floorAfter.cpuSeconds < 0)
        fail(QStringLiteral("an idle process ended early"));

    const double oursShare = (oursAfter.cpuSeconds - oursBefore.cpuSeconds) / elapsed;
    const double floorShare = (floorAfter.cpuSeconds - floorBefore.cpuSeconds) / elapsed;
    const auto describe = [elapsed](double share, const Usage &before, const Usage &after) {
        return QStringLiteral("%1% of one core (%2 ms CPU in %3 s; %4 ms by schedstat; RSS %5 → "
                              "%6 KiB)")
            .arg(share * 100, 0, 'f', 3)
            .arg(share * elapsed * 1e3, 0, 'f', 0)
            .arg(elapsed, 0, 'f', 0)
            .arg((after.scheduledSeconds - before.scheduledSeconds) * 1e3, 0, 'f', 1)
            .arg(before.residentKiB)
            .arg(after.residentKiB);
    };
    printRow({ QStringLiteral("Idle: the application, patch off, offscreen"),
        describe(oursShare, oursBefore, oursAfter), describe(floorShare, floorBefore, floorAfter),
        QStringLiteral("—"), QStringLiteral("≤ 0.100% of one core"), verdict(oursShare <= 0.001) });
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
    if (idleSeconds > 0)
        benchmarkIdle(idleSeconds);
    return 0;
}
