// SPDX-License-Identifier: MIT
// What the keeper costs: a live check held by the keeper against the same doctor run by the
// application itself, and the keeper around /bin/true against /bin/true alone. Both in wall time
// and in CPU time, the CPU time counting every process of the run (the keeper and what it
// starts). The doctor is a Node.js script, so that a check costs what starting Node.js costs here.
// Prints one Markdown table row per result.
//
//   bench_keeper
#include "BenchSupport.h"
#include "CommandRunner.h"
#include "KeptRun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/resource.h>

using namespace bench;

namespace {

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) * 1e-6;
}

// CPU time of this process and of every child it has waited for, with theirs, so far.
double cpuSecondsSoFar()
{
    rusage self = {}, children = {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime)
        + seconds(children.ru_stime);
}

struct Paired
{
    Comparison wall;
    Comparison cpu;
};

// Rounds of calls of the subject and the floor, alternating which goes first, each call timed
// on the clock and in CPU time; the ratios are taken round by round.
Paired comparePaired(int warmUpRounds, int rounds, int callsPerRound,
    const std::function<void()> &subject, const std::function<void()> &floor)
{
    std::vector<double> subjectWall, floorWall, subjectCpu, floorCpu, wallRatios, cpuRatios;
    for (int round = 0; round < warmUpRounds + rounds; ++round) {
        double wall[2] = {}, cpu[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            const std::function<void()> &call = which == 0 ? subject : floor;
            const double cpuStart = cpuSecondsSoFar();
            const double start = monotonicSeconds();
            for (int i = 0; i < callsPerRound; ++i)
                call();
            wall[which] = (monotonicSeconds() - start) / callsPerRound;
            cpu[which] = (cpuSecondsSoFar() - cpuStart) / callsPerRound;
        }
        if (round < warmUpRounds)
            continue;
        subjectWall.push_back(wall[0]);
        floorWall.push_back(wall[1]);
        subjectCpu.push_back(cpu[0]);
        floorCpu.push_back(cpu[1]);
        wallRatios.push_back(wall[0] / wall[1]);
        // CPU time comes in microseconds: a floor of none would give no ratio.
        cpuRatios.push_back(cpu[0] / std::max(cpu[1], 1e-6));
    }
    Paired paired;
    paired.wall = { spreadOf(subjectWall), spreadOf(floorWall), spreadOf(wallRatios), rounds,
        callsPerRound };
    paired.cpu
        = { spreadOf(subjectCpu), spreadOf(floorCpu), spreadOf(cpuRatios), rounds, callsPerRound };
    return paired;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        fail(QStringLiteral("cannot write ") + path);
}

} // namespace

int main()
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("no temporary directory"));
    const QString log = scratch.path() + QStringLiteral("/corvella.log");
    const QByteArray keeper = QByteArrayLiteral(CORVELLA_KEEPER_PATH);
    const auto deadline = std::chrono::milliseconds(20000);

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        fail(QStringLiteral("no node on the search path"));
    // A doctor as the patch's is: Node.js starting, reading a little and printing its report.
    const QString doctor = scratch.path() + QStringLiteral("/doctor.mjs");
    writeFile(doctor,
        "import { readdirSync } from 'node:fs';\n"
        "const processes = readdirSync('/proc').filter((name) => /^\\d+$/.test(name)).length;\n"
        "console.log(`[doctor] ${processes} processes looked at`);\n"
        "console.log(JSON.stringify({ liveWindow: { reachable: true,\n"
        "    state: { dictCount: 1234, hasStyle: true } } }, null, 2));\n");
    const QStringList doctorArguments { QStringLiteral("--no-warnings"), doctor,
        QStringLiteral("doctor") };
    const auto expectReport = [](const CommandResult &result) {
        if (result.exitCode != 0 || !result.output.contains(QLatin1String("\"dictCount\": 1234")))
            fail(QStringLiteral("the doctor did not report: ") + result.output.left(200));
    };
    expectReport(
        runKept(keeper, RunKeeping::endsWithTheApplication, node, doctorArguments, log, deadline));
    expectReport(runInThisProcess(node, doctorArguments, log, deadline));

    progress(QStringLiteral("live check through the keeper against the doctor run in process"));
    {
        const Paired paired = comparePaired(
            2, 15, 3,
            [&] {
                (void)runKept(keeper, RunKeeping::endsWithTheApplication, node, doctorArguments,
                    log, deadline);
            },
            [&] { (void)runInThisProcess(node, doctorArguments, log, deadline); });
        printRow(comparisonRow(QStringLiteral("Live check through the keeper vs the same doctor "
                                              "(Node.js) run in process: wall time"),
            paired.wall, 1.1));
        printRow(comparisonRow(QStringLiteral("Live check through the keeper vs the same doctor "
                                              "(Node.js) run in process: CPU time, every process"),
            paired.cpu, 1.1));
    }

    progress(QStringLiteral("the keeper around /bin/true"));
    {
        const QString truePath = QStringLiteral("/bin/true");
        const Paired paired = comparePaired(
            3, 41, 10,
            [&] {
                (void)runKept(
                    keeper, RunKeeping::endsWithTheApplication, truePath, {}, log, deadline);
            },
            [&] { (void)runInThisProcess(truePath, {}, log, deadline); });
        const double keeperCpu = paired.cpu.subject.median - paired.cpu.floor.median;
        printRow({ QStringLiteral("The keeper's own CPU time around /bin/true (keeper and "
                                  "/bin/true, less /bin/true run in process)"),
            formatSeconds(keeperCpu),
            formatSpread(paired.cpu.floor, formatSeconds) + QStringLiteral(" for /bin/true alone"),
            formatRatioSpread(paired.cpu.ratio), QStringLiteral("≤ 2 ms"),
            verdict(keeperCpu <= 0.002) });
        Row wall = comparisonRow(
            QStringLiteral("The keeper around /bin/true vs /bin/true run in process: wall time"),
            paired.wall, 1);
        wall.target = QStringLiteral("—");
        wall.result = QStringLiteral("—");
        printRow(wall);
    }
    return 0;
}
