// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <vector>

// What every benchmark here shares: paired timing against a floor, percentiles, the process's
// memory and the rows of the results table.
namespace bench {

// The median and the 10th and 90th percentiles of a set of measurements.
struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};

[[nodiscard]] Spread spreadOf(std::vector<double> values);

// Seconds on the monotonic clock, comparable between processes of this machine.
[[nodiscard]] double monotonicSeconds();

// One benchmark measured against its floor. Times are seconds per call; the ratio is taken
// round by round, so that a burst of load from elsewhere weighs on both sides alike.
struct Comparison
{
    Spread subject;
    Spread floor;
    Spread ratio;
    int rounds = 0;
    int callsPerRound = 0;
};

// Runs `rounds` rounds after `warmUpRounds` unrecorded ones. Each round times `callsPerRound`
// calls of the subject and as many of the floor, alternating which goes first.
[[nodiscard]] Comparison compare(int warmUpRounds, int rounds, int callsPerRound,
    const std::function<void()> &subject, const std::function<void()> &floor);

// Seconds per call of one function alone, one value per round.
[[nodiscard]] Spread time(
    int warmUpRounds, int rounds, int callsPerRound, const std::function<void()> &function);

// The process's resident set and its peak so far, in KiB (/proc/self/status).
[[nodiscard]] long residentKiB();
[[nodiscard]] long peakResidentKiB();
// Minor page faults of the process so far.
[[nodiscard]] long minorPageFaults();

// "812 ns", "41.3 µs", "2.31 ms", "1.20 s".
[[nodiscard]] QString formatSeconds(double seconds);
[[nodiscard]] QString formatSpread(const Spread &spread, QString (*format)(double));
[[nodiscard]] QString formatRatio(double ratio);
[[nodiscard]] QString formatRatioSpread(const Spread &ratio);

// One row of the results table, written to standard output as Markdown.
struct Row
{
    QString benchmark;
    QString measured;
    QString floor;
    QString ratio;
    QString target;
    // "yes", "**no**", or "—" for a row without a target.
    QString result;
};

[[nodiscard]] QString verdict(bool met);

void printRow(const Row &row);

// A comparison's row: times per call with their spread, the ratio with its spread, and whether
// the median ratio stays within the target.
[[nodiscard]] Row comparisonRow(
    const QString &benchmark, const Comparison &comparison, double targetRatio);

// Progress for whoever watches the run; never part of the table.
void progress(const QString &text);

// Says what went wrong, after the program's name, and ends the run with status 1.
[[noreturn]] void fail(const QString &what);

} // namespace bench
