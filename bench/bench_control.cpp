// SPDX-License-Identifier: MIT
// The controller's recurring costs, each against the floor of the work it cannot avoid: the
// environment check of every tick, running a command, judging a doctor report, and the memory
// of many ticks and live checks. Prints one Markdown table row per result.
#include "ApplicationList.h"
#include "Background.h"
#include "BenchSupport.h"
#include "CommandRunner.h"
#include "LiveVerification.h"
#include "PatchController.h"
#include "PatchNames.h"
#include "Texts.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment explicitly; passing environ gives each child this process's
// environment.
extern char **environ;

using namespace bench;

namespace {

// Keeps the floors' results alive, so that the compiler cannot drop their work.
volatile std::size_t sink = 0;

// A failed open or a short write ends the run through fail.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + path);
}

void writeExecutable(const QString &path, const QByteArray &content)
{
    writeFile(path, content);
    // Owner-only read, write and execute bits are set so that the shell scripts written here can
    // be run by this user.
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// This machine's platform over another home directory, logging into the scratch directory.
// The controllers here refresh at an interval of zero: their timer is due at every pass of the
// event loop, and the benchmark runs the loop one pass at a time, so that each pass is one tick
// and nothing ticks between the passes.
std::shared_ptr<Platform> platformOver(const QString &home, const QString &scratch)
{
    // The system platform is copied and then only the copy is changed; the controllers here see
    // the copy.
    auto platform = std::make_shared<Platform>(*Platform::system());
    platform->refreshInterval = std::chrono::milliseconds(0);
    platform->homeDirectory = [home] { return home; };
    platform->logFilePath = scratch + QStringLiteral("/corvella.log");
    // This path lies in the scratch directory and nothing creates it here; the live-check
    // benchmark replaces it with a script.
    platform->launchctlPath = scratch + QStringLiteral("/no-launchctl");
    return platform;
}

// One tick of the controller, through its own timer: one pass of the event loop. Every tick
// checks the environment, which assigns hasFonts: the tick is counted by that signal.
void tickOnce(PatchController &controller)
{
    // The count must be exactly one: zero means the timer was not due, and more means several
    // ticks ran in one pass, so the timing would not be per tick.
    int ticks = 0;
    const auto counting
        = QObject::connect(&controller, &PatchController::hasFontsChanged, [&ticks] { ++ticks; });
    QCoreApplication::processEvents();
    // The connection is dropped before returning, so the lambda's reference to the local counter
    // never outlives it.
    QObject::disconnect(counting);
    if (ticks != 1)
        fail(QStringLiteral("a pass of the event loop ticked %1 times, not once").arg(ticks));
}

// The least an environment check can do: read every process's name and list every font
// directory, with no decoding, matching or allocation.
void environmentFloor(const std::vector<QByteArray> &fontDirectories)
{
    std::size_t bytes = 0;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            // Only names starting with 1 to 9 are process directories; this also skips ".", ".."
            // and named entries such as "self".
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;
            char path[300];
            // "/proc/", a name of at most 255 bytes and "/comm" make at most 266 characters, which
            // fits in 300.
            std::snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            // A process can exit between the listing and the open; it is skipped.
            if (fd < 0)
                continue;
            char name[256];
            const ssize_t n = ::read(fd, name, sizeof name);
            ::close(fd);
            if (n > 0)
                bytes += std::size_t(n);
        }
        ::closedir(proc);
    }
    for (const QByteArray &directory : fontDirectories) {
        DIR *listing = ::opendir(directory.constData());
        if (!listing)
            continue;
        while (const dirent *entry = ::readdir(listing))
            bytes += entry->d_name[0] != 0;
        ::closedir(listing);
    }
    // Adding the total to the volatile sink makes the reads observable.
    sink = sink + bytes;
}

int processCount()
{
    // This applies the same rule as the floor, numeric names without a leading zero; the count
    // only labels the row.
    return int(QDir(QStringLiteral("/proc"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .filter(QRegularExpression(QStringLiteral("^[1-9][0-9]*$")))
                   .size());
}

void benchmarkTick(const QString &scratch)
{
    progress(QStringLiteral("environment check of a tick"));
    const QString home = scratch + QStringLiteral("/tick-home");
    QDir().mkpath(home);
    const auto platform = platformOver(home, scratch);
    PatchController controller(platform);

    std::vector<QByteArray> fontDirectories;
    // The floor lists the same directories the controller's check lists: each font directory, plus
    // the family folders of roots that have them.
    for (const QString &directory : platform->fontDirectories(home)) {
        fontDirectories.push_back(QFile::encodeName(directory));
        if (platform->fontRootsWithFamilyFolders.contains(directory)) {
            for (const QString &folder : fontFamilyFoldersOf(directory))
                fontDirectories.push_back(QFile::encodeName(folder));
        }
    }

    const int processes = processCount();
    // There are 5 warm-up rounds and 101 recorded rounds of 10 ticks; the row passes if the median
    // ratio to the floor is at most 1.25.
    const Comparison comparison = compare(
        5, 101, 10, [&] { tickOnce(controller); }, [&] { environmentFloor(fontDirectories); });
    printRow(comparisonRow(QStringLiteral("Tick: environment check (%1 processes, %2 font "
                                          "directories)")
                               .arg(processes)
                               .arg(fontDirectories.size()),
        comparison, 1.25));

    // What a window's controller costs before the first frame: one refresh, which includes an
    // environment check (for reference).
    const Comparison construction = compare(
        3, 31, 5,
        [&] {
            // Each construction runs one refresh; adding hasFonts to the sink keeps the object in
            // use.
            PatchController constructed(platform);
            sink = sink + constructed.hasFonts();
        },
        [&] { environmentFloor(fontDirectories); });
    Row constructionRow = comparisonRow(
        QStringLiteral("Controller construction, empty home (for reference)"), construction, 0);
    constructionRow.target = QStringLiteral("—");
    constructionRow.result = QStringLiteral("—");
    printRow(constructionRow);

    // Memory over many ticks, after the allocator has settled.
    for (int i = 0; i < 500; ++i)
        tickOnce(controller);
    // 500 ticks run before the first reading, so the growth over the next 10,000 excludes
    // allocator and cache warm-up; the row passes under 1024 KiB.
    const long before = residentKiB();
    for (int i = 0; i < 10000; ++i)
        tickOnce(controller);
    const long after = residentKiB();
    printRow({ QStringLiteral("Memory: 10,000 environment checks"),
        QStringLiteral("%1 KiB (%2 → %3 KiB)").arg(after - before).arg(before).arg(after),
        QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("< 1024 KiB"),
        verdict(after - before < 1024) });
}

// The check over made-up applications and a font directory of made-up entries, none of which
// match, each against its floor: the same name test as a plain loop over the list, and listing
// the directory. The cost per entry must stay flat as the lists grow.
void benchmarkSyntheticTick(const QString &scratch)
{
    // Index 1 of this list, 1,000 entries, is the reference for growth below.
    const QList<int> sizes { 100, 1000, 10000 };
    struct Result
    {
        int size;
        Comparison applications;
        Comparison fonts;
    };
    QList<Result> results;

    for (const int size : sizes) {
        progress(QStringLiteral("synthetic environment check, %1 entries").arg(size));
        const QString home = scratch + QStringLiteral("/synthetic-home-%1").arg(size);
        const QString fonts = scratch + QStringLiteral("/synthetic-fonts-%1").arg(size);
        QDir().mkpath(home);
        QDir().mkpath(fonts);
        QList<RunningApplication> applications;
        for (int i = 0; i < size; ++i) {
            // Names of one length, longer than the name looked for: every one is searched.
            const QString name = QStringLiteral("bench-worker-%1").arg(i, 5, 10, QChar(u'0'));
            // Each application gets a name and a path under /usr/lib/bench built from the same
            // name.
            applications.append({ name, QStringLiteral("/usr/lib/bench/") + name });
        }
        for (int i = 0; i < size; ++i) {
            // Empty files are enough, since only the directory listing is measured.
            QFile entry(
                fonts + QStringLiteral("/NotoSerifDisplay-%1.ttf").arg(i, 5, 10, QChar(u'0')));
            if (!entry.open(QIODevice::WriteOnly))
                fail(QStringLiteral("cannot create ") + entry.fileName());
        }

        auto applicationsOnly = platformOver(home, scratch);
        // Each controller sees one list only: one has no font directories and the other never
        // finds an application, so each comparison times one half of the check.
        applicationsOnly->findRunningApplication
            = [applications](const RunningApplicationMatcher &matches) {
                  return findRunningApplicationIn(applications, matches);
              };
        applicationsOnly->fontDirectories = [](const QString &) { return QStringList(); };
        auto fontsOnly = platformOver(home, scratch);
        fontsOnly->findRunningApplication = [](const RunningApplicationMatcher &) { return false; };
        fontsOnly->fontDirectories = [fonts](const QString &) { return QStringList { fonts }; };

        PatchController overApplications(applicationsOnly);
        PatchController overFonts(fontsOnly);
        // Both must report nothing found, so every tick scans its whole list without stopping at a
        // hit.
        if (overApplications.antigravityRunning() || overFonts.hasFonts())
            fail(QStringLiteral("the made-up entries must not match"));

        // The same test of every name, as a plain loop over the list.
        const auto matchEveryName = [&applications] {
            std::size_t matches = 0;
            for (const RunningApplication &application : applications)
                matches
                    += application.name.contains(QLatin1String("Antigravity"), Qt::CaseInsensitive);
            sink = sink + matches;
        };
        const std::vector<QByteArray> fontDirectory { QFile::encodeName(fonts) };
        const auto listDirectory = [&fontDirectory] {
            std::size_t entries = 0;
            for (const QByteArray &directory : fontDirectory) {
                DIR *listing = ::opendir(directory.constData());
                if (!listing)
                    continue;
                while (const dirent *entry = ::readdir(listing))
                    entries += entry->d_name[0] != 0;
                ::closedir(listing);
            }
            sink = sink + entries;
        };

        // Calls per round shrink as lists grow, keeping about 20,000 entries per round: 100
        // entries give 200 calls, 1,000 give 20, and 10,000 give 2. The max keeps at least one
        // call.
        const int calls = std::max(1, 20000 / size);
        results.append({ size,
            compare(
                3, 31, calls, [&] { tickOnce(overApplications); }, matchEveryName),
            compare(
                3, 31, calls, [&] { tickOnce(overFonts); }, listDirectory) });
    }

    const auto perEntry = [](const Spread &spread, int size) {
        // Each percentile is divided by the entry count, giving seconds per entry.
        return Spread { spread.median / size, spread.low / size, spread.high / size };
    };
    const Result &reference = results[1]; // 1,000 entries
    for (const bool isFonts : { false, true }) {
        for (const Result &result : std::as_const(results)) {
            // Only the largest size carries a target; the other rows show dashes.
            const bool largest = result.size == sizes.last();
            const Comparison &measured = isFonts ? result.fonts : result.applications;
            const Comparison &atReference = isFonts ? reference.fonts : reference.applications;
            // Growth compares the per-entry median here with that at 1,000. For example, 12 ms at
            // 10,000 is 1.2 µs per entry; against 1 ms at 1,000, which is 1 µs per entry, that
            // gives 1.20×, within 1.50×.
            const double growth = (measured.subject.median / result.size)
                / (atReference.subject.median / reference.size);
            printRow({ QStringLiteral("Tick, synthetic: %1 %2 (per entry; ratio to floor)")
                           .arg(QLocale(QLocale::English).toString(result.size),
                               isFonts ? QStringLiteral("font entries")
                                       : QStringLiteral("applications")),
                formatSpread(perEntry(measured.subject, result.size), formatSeconds),
                formatSpread(perEntry(measured.floor, result.size), formatSeconds),
                formatRatioSpread(measured.ratio),
                largest ? QStringLiteral("per entry ≤ 1.50× that at 1,000 (is %1)")
                              .arg(formatRatio(growth))
                        : QStringLiteral("—"),
                largest ? verdict(growth <= 1.5) : QStringLiteral("—") });
        }
    }
}

int spawnAndWait(const char *path, char *const argv[], const posix_spawn_file_actions_t *actions)
{
    pid_t pid = 0;
    // No spawn attributes are given, and the child inherits this process's environment.
    if (::posix_spawn(&pid, path, actions, nullptr, argv, environ) != 0)
        fail(QStringLiteral("posix_spawn failed"));
    int status = 0;
    // The loop repeats until waitpid succeeds, so each child is reaped before the next round; the
    // raw status is returned.
    while (::waitpid(pid, &status, 0) < 0) { }
    return status;
}

void benchmarkCommands(const QString &scratch)
{
    const QString log = scratch + QStringLiteral("/corvella.log");

    progress(QStringLiteral("runInThisProcess of /bin/true"));
    {
        char truePath[] = "/bin/true";
        char *const argv[] = { truePath, nullptr };
        // One checked run comes before timing, so a failing command ends the run instead of being
        // timed.
        if (runInThisProcess(QStringLiteral("/bin/true"), {}, log).exitCode != 0)
            fail(QStringLiteral("/bin/true did not succeed"));
        // There are 3 warm-up rounds and 61 recorded rounds of 5 calls. The floor is a bare spawn
        // and wait with no pipe, and the target is 1.2×.
        const Comparison comparison = compare(
            3, 61, 5, [&] { (void)runInThisProcess(QStringLiteral("/bin/true"), {}, log); },
            [&] { spawnAndWait(truePath, argv, nullptr); });
        printRow(
            comparisonRow(QStringLiteral("runInThisProcess /bin/true vs posix_spawn + waitpid"),
                comparison, 1.2));
    }

    progress(QStringLiteral("runInThisProcess of 10 MB of output"));
    {
        constexpr int outputBytes = 10'000'000;
        const QString emitter
            = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_emit");
        const QStringList args { QString::number(outputBytes) };
        // The exact byte count is checked once, so both the emitter and the capture are known to
        // work before timing.
        if (runInThisProcess(emitter, args, log).output.size() != outputBytes)
            fail(QStringLiteral("bench_emit did not write %1 bytes").arg(outputBytes));

        QByteArray emitterPath = QFile::encodeName(emitter);
        QByteArray count = QByteArray::number(outputBytes);
        char *const argv[] = { emitterPath.data(), count.data(), nullptr };
        // The floor reads into one buffer of its own, allocated and touched once: memory that
        // the allocator never hands back, so no run pays for fresh pages.
        std::vector<char> buffer(std::size_t(outputBytes) + (1 << 16), '\0');
        const auto readThroughPipe = [&] {
            int fds[2];
            // O_CLOEXEC closes both original ends in the child; the dup2 copies on descriptors 1
            // and 2 do not carry the flag and stay open.
            if (::pipe2(fds, O_CLOEXEC) != 0)
                fail(QStringLiteral("pipe2 failed"));
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            ::posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
            pid_t pid = 0;
            if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
                fail(QStringLiteral("posix_spawn failed"));
            ::posix_spawn_file_actions_destroy(&actions);
            ::close(fds[1]);
            // The parent's write end is closed just above, so read returns end of file once the
            // child's copies close.
            std::size_t received = 0;
            // The buffer is 64 KiB larger than the expected output, so extra output is received
            // and fails the check below instead of being cut off at the expected size.
            while (received < buffer.size()) {
                const ssize_t n
                    = ::read(fds[0], buffer.data() + received, buffer.size() - received);
                // A read interrupted by a signal is retried; any other error or end of file stops
                // the loop.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                received += std::size_t(n);
            }
            ::close(fds[0]);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0) { }
            // The check comes after the child is reaped, so a failing round leaves no child
            // behind.
            if (received != std::size_t(outputBytes))
                fail(QStringLiteral("the pipe did not deliver exactly %1 bytes").arg(outputBytes));
            sink = sink + received;
        };
        // There are 2 warm-up rounds and 31 recorded rounds of a single call each, since one call
        // already moves 10 MB.
        const Comparison comparison = compare(
            2, 31, 1,
            [&] { sink = sink + std::size_t(runInThisProcess(emitter, args, log).output.size()); },
            readThroughPipe);
        printRow(
            comparisonRow(QStringLiteral("runInThisProcess with 10 MB of output vs read(2) from a "
                                         "pipe into a buffer"),
                comparison, 1.5));

        // Where the time goes on a machine whose page faults are dear: fresh memory touched.
        const auto faultsPerCall = [](const std::function<void()> &function) {
            // Five calls are made, each measured as the difference in minor faults around it.
            std::vector<double> counts;
            for (int i = 0; i < 5; ++i) {
                const long before = minorPageFaults();
                function();
                counts.push_back(double(minorPageFaults() - before));
            }
            return spreadOf(counts);
        };
        const Spread subjectFaults = faultsPerCall(
            [&] { sink = sink + std::size_t(runInThisProcess(emitter, args, log).output.size()); });
        const Spread floorFaults = faultsPerCall(readThroughPipe);
        // Fault counts are shown as whole numbers.
        const auto formatCount = [](double count) { return QString::number(count, 'f', 0); };
        // A ratio is shown only when the floor's median is positive; otherwise the ratio cell is a
        // dash.
        printRow({ QStringLiteral("… minor page faults per call, same two (for reference)"),
            formatSpread(subjectFaults, formatCount), formatSpread(floorFaults, formatCount),
            floorFaults.median > 0 ? formatRatio(subjectFaults.median / floorFaults.median)
                                   : QStringLiteral("—"),
            QStringLiteral("—"), QStringLiteral("—") });
    }
}

QByteArray doctorReport(int dictCount, qsizetype paddingBytes)
{
    // This builds a JSON object whose liveWindow part comes first, followed by a string field of
    // paddingBytes letters. With 1,000,000 letters, the report is just over 1 MB.
    return QByteArray(R"({"liveWindow":{"reachable":true,"state":{"hasStyle":true,"dictCount":)")
        + QByteArray::number(dictCount) + R"(}},"padding":")" + QByteArray(paddingBytes, 'x')
        + R"("})";
}

QString confirmedMessage(int dictCount)
{
    return Texts::liveConfirmedPrefix + QString::number(dictCount) + Texts::liveConfirmedSuffix;
}

void benchmarkDoctorReport()
{
    progress(QStringLiteral("doctorVerdict of a 1 MB report"));
    const QByteArray report = doctorReport(1234, 1'000'000);
    // The report is preceded by the same line the doctor script prints first.
    const QString output
        = QStringLiteral("[doctor] looking for the live window\n") + QString::fromUtf8(report);
    // A checked run comes before timing; the verdict must be confirmed with 1234 entries.
    if (doctorVerdict(output) != LiveVerdict { Verdict::confirmed, 1234 })
        fail(QStringLiteral("the padded report was not read as confirmed"));

    const Comparison comparison = compare(
        3, 61, 5, [&] { sink = sink + std::size_t(doctorVerdict(output).entries); },
        [&] { sink = sink + std::size_t(QJsonDocument::fromJson(report).isObject()); });
    printRow(comparisonRow(
        QStringLiteral("doctorVerdict of 1 MB vs QJsonDocument::fromJson"), comparison, 1.5));
}

// Live checks through the controller's own path: a tick starts the check on a background
// thread, which runs the doctor (a stand-in script printing a report) and hands the verdict
// back. Memory before and after many of them.
void benchmarkLiveCheckMemory(const QString &scratch)
{
    progress(QStringLiteral("memory over 1,000 live checks"));
    const QString home = scratch + QStringLiteral("/live-home");
    // The files the controller looks for are laid out under this home, with a configuration that
    // enables it; isEnabled is checked below.
    const QString patchHome = home + PatchNames::patchHomeSuffix;
    QDir().mkpath(patchHome + PatchNames::userDirSuffix);
    QDir().mkpath(home + QStringLiteral("/Library/LaunchAgents"));
    writeFile(patchHome + PatchNames::userConfigSuffix, R"({"enabled": true})");
    writeFile(home + PatchNames::plistSuffix, "<plist/>");
    // The launchctl script exits 0 for any arguments.
    writeExecutable(scratch + QStringLiteral("/launchctl"), "#!/bin/sh\nexit 0\n");
    // The doctor script prints the leading line and a small report with dictCount 77, which the
    // expected message below matches.
    writeExecutable(scratch + QStringLiteral("/doctor"),
        "#!/bin/sh\necho '[doctor] looking for the live window'\necho '" + doctorReport(77, 16)
            + "'\n");
    QDir().mkpath(scratch + QStringLiteral("/live-resources"));

    auto platform = platformOver(home, scratch);
    platform->launchctlPath = scratch + QStringLiteral("/launchctl");
    platform->resourcesDirectory
        = [resources = scratch + QStringLiteral("/live-resources")] { return resources; };
    // The application is always found, under the name Antigravity and a fixed path.
    platform->findRunningApplication = [](const RunningApplicationMatcher &matches) {
        return matches(QStringLiteral("Antigravity"),
            [] { return QStringLiteral("/usr/share/antigravity/antigravity"); });
    };
    platform->fontDirectories = [](const QString &) { return QStringList(); };
    // The doctor script is the only node candidate offered.
    platform->systemNodeCandidates = { scratch + QStringLiteral("/doctor") };

    // Ticking every millisecond: each tick starts a check unless one is still out, so checks
    // follow each other as fast as the controller's own path allows.
    platform->refreshInterval = std::chrono::milliseconds(1);
    PatchController controller(platform);
    if (!controller.isEnabled())
        fail(QStringLiteral("the live-check world is not switched on"));

    // A nested event loop runs until the status message changes or a minute passes.
    const auto waitForVerdict = [&] {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto connection = QObject::connect(
            &controller, &PatchController::statusMessageChanged, &loop, &QEventLoop::quit);
        timeout.start(60000);
        loop.exec();
        QObject::disconnect(connection);
        // A single-shot timer that has fired is no longer active, so an active timer means the
        // status message ended the loop.
        if (!timeout.isActive())
            fail(QStringLiteral("no verdict within a minute"));
        // Every verdict must be the confirmed message with 77 entries.
        if (controller.statusMessage() != confirmedMessage(77))
            fail(QStringLiteral("unexpected verdict: ") + controller.statusMessage());
    };

    // 51 checks run before the first reading, as warm-up.
    for (int i = 0; i < 51; ++i)
        waitForVerdict();
    const long before = residentKiB();
    const double start = monotonicSeconds();
    for (int i = 0; i < 1000; ++i)
        waitForVerdict();
    // The check the last ticks started, if any, finishes before the memory is read; no other
    // starts without the event loop.
    while (backgroundWorkInFlight() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The elapsed time covers the 1,000 checks and the final wait, and is divided by 1,000 in the
    // row label.
    const double elapsed = monotonicSeconds() - start;
    const long after = residentKiB();
    printRow({ QStringLiteral("Memory: 1,000 live checks (doctor stand-in, %1 each)")
                   .arg(formatSeconds(elapsed / 1000)),
        QStringLiteral("%1 KiB (%2 → %3 KiB)").arg(after - before).arg(before).arg(after),
        QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("< 1024 KiB"),
        verdict(after - before < 1024) });
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object provides the event loop and applicationDirPath, where bench_emit is
    // looked for.
    QCoreApplication app(argc, argv);
    // The scratch directory holds every home, log and script the benchmarks write.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("no temporary directory"));

    // Arguments after the program name select benchmarks by name; with none, all of them run, and
    // unknown names select nothing.
    const QStringList selected = app.arguments().mid(1);
    const auto wanted
        = [&](const QString &name) { return selected.isEmpty() || selected.contains(name); };
    if (wanted(QStringLiteral("tick")))
        benchmarkTick(scratch.path());
    if (wanted(QStringLiteral("synthetic")))
        benchmarkSyntheticTick(scratch.path());
    if (wanted(QStringLiteral("command")))
        benchmarkCommands(scratch.path());
    if (wanted(QStringLiteral("doctor")))
        benchmarkDoctorReport();
    if (wanted(QStringLiteral("live")))
        benchmarkLiveCheckMemory(scratch.path());
    return 0;
}
