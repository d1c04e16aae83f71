// SPDX-License-Identifier: MIT
#include "BenchSupport.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

namespace bench {

namespace {

// The value at the given fraction of the sorted values, interpolated between neighbours.
double percentile(const std::vector<double> &sorted, double fraction)
{
    // An empty set yields zero for every percentile, so a Spread built from no values reads as all
    // zeros.
    if (sorted.empty())
        return 0;
    // Linear interpolation on the index range: with 10 sorted values and fraction 0.9 the position
    // is 8.1, so the result is 0.9 of the ninth value plus 0.1 of the tenth; with 11 values it is
    // exactly 9.0 and only the tenth counts.
    const double position = fraction * double(sorted.size() - 1);
    const auto below = std::size_t(std::floor(position));
    // Clamped so that a fraction of 1, or a single value, never reads past the end; in those cases
    // the weight is zero anyway.
    const auto above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - double(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

// Returns the mean time of one call over the whole batch, so the clock is read only twice per
// batch; calls is expected to be positive because the batch time is divided by it.
double secondsPerCall(int calls, const std::function<void()> &function)
{
    const double start = monotonicSeconds();
    for (int i = 0; i < calls; ++i)
        function();
    return (monotonicSeconds() - start) / calls;
}

// Reads the whole file again on every call and returns the first number after the field name:
// "VmRSS:   51234 kB" gives 51234. It returns -1 when the file cannot be opened or no line carries
// the field.
long statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the key match only the whole field name, not another field that begins with
    // the same letters.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

// The vector is taken by value, so the sort never reorders the caller's values; low and high are
// the 10th and 90th percentiles.
Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { percentile(values, 0.5), percentile(values, 0.1), percentile(values, 0.9) };
}

double monotonicSeconds()
{
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so the difference of two readings
    // is a duration.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

Comparison compare(int warmUpRounds, int rounds, int callsPerRound,
    const std::function<void()> &subject, const std::function<void()> &floor)
{
    std::vector<double> subjectTimes, floorTimes, ratios;
    // Negative round numbers are the warm-up: they run in full but are dropped below, so exactly
    // `rounds` values of each kind are kept.
    for (int round = -warmUpRounds; round < rounds; ++round) {
        double subjectTime = 0;
        double floorTime = 0;
        // Even rounds time the subject first and odd rounds the floor first, so whatever the first
        // of a pair pays falls on each side equally often. Negative odd rounds give -1 here and
        // also take the other order.
        if (round % 2 == 0) {
            subjectTime = secondsPerCall(callsPerRound, subject);
            floorTime = secondsPerCall(callsPerRound, floor);
        } else {
            floorTime = secondsPerCall(callsPerRound, floor);
            subjectTime = secondsPerCall(callsPerRound, subject);
        }
        if (round < 0)
            continue;
        subjectTimes.push_back(subjectTime);
        floorTimes.push_back(floorTime);
        // The ratio is taken within one round, so a slow round raises both of its terms; a floor
        // time of zero would make it infinite.
        ratios.push_back(subjectTime / floorTime);
    }
    return { spreadOf(subjectTimes), spreadOf(floorTimes), spreadOf(ratios), rounds,
        callsPerRound };
}

// The same warm-up scheme as compare, with one function and no alternation.
Spread time(int warmUpRounds, int rounds, int callsPerRound, const std::function<void()> &function)
{
    std::vector<double> times;
    for (int round = -warmUpRounds; round < rounds; ++round) {
        const double perCall = secondsPerCall(callsPerRound, function);
        if (round >= 0)
            times.push_back(perCall);
    }
    return spreadOf(times);
}

long residentKiB()
{
    return statusField("VmRSS");
}

long peakResidentKiB()
{
    return statusField("VmHWM");
}

long minorPageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Only the difference between two readings is used; a single value counts every minor fault
    // since the process began.
    return usage.ru_minflt;
}

QString formatSeconds(double seconds)
{
    // The unit is chosen by magnitude and the sign is kept. Below ten of a unit two decimals are
    // shown, otherwise one: 5e-6 gives "5.00 µs", 4.13e-5 gives "41.3 µs", 2.31e-3 gives "2.31
    // ms". Whole seconds always get two decimals.
    const double magnitude = std::fabs(seconds);
    if (magnitude < 1e-6)
        return QStringLiteral("%1 ns").arg(seconds * 1e9, 0, 'f', 1);
    if (magnitude < 1e-3)
        return QStringLiteral("%1 µs").arg(seconds * 1e6, 0, 'f', magnitude < 1e-5 ? 2 : 1);
    if (magnitude < 1)
        return QStringLiteral("%1 ms").arg(seconds * 1e3, 0, 'f', magnitude < 1e-2 ? 2 : 1);
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
}

QString formatSpread(const Spread &spread, QString (*format)(double))
{
    // The layout is "median [low–high]", for example "2.31 ms [2.20 ms–2.50 ms]"; the formatter
    // passed in picks the unit, so the same layout serves times, counts and ratios.
    return format(spread.median) + QStringLiteral(" [") + format(spread.low) + QStringLiteral("–")
        + format(spread.high) + u']';
}

QString formatRatio(double ratio)
{
    return QStringLiteral("%1×").arg(ratio, 0, 'f', 2);
}

QString formatRatioSpread(const Spread &ratio)
{
    return formatSpread(ratio, formatRatio);
}

QString verdict(bool met)
{
    // The bold markup makes a missed target stand out in the Markdown table.
    return met ? QStringLiteral("yes") : QStringLiteral("**no**");
}

void printRow(const Row &row)
{
    // The multi-argument arg fills every placeholder in one pass, so a "%1" inside a cell's text
    // is never substituted again.
    const QString line
        = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
              .arg(row.benchmark, row.measured, row.floor, row.ratio, row.target, row.result);
    std::fputs(line.toUtf8().constData(), stdout);
    // Flushed after every row, so each row appears as soon as its benchmark ends, even when stdout
    // is a pipe.
    std::fflush(stdout);
}

Row comparisonRow(const QString &benchmark, const Comparison &comparison, double targetRatio)
{
    return { benchmark, formatSpread(comparison.subject, formatSeconds),
        formatSpread(comparison.floor, formatSeconds), formatRatioSpread(comparison.ratio),
        QStringLiteral("≤ ") + formatRatio(targetRatio),
        verdict(comparison.ratio.median <= targetRatio) };
}

void fail(const QString &what)
{
    // program_invocation_short_name is the GNU C library's global holding the base name of
    // argv[0]; std::exit flushes stdio before the process ends.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(what));
    std::exit(1);
}

void progress(const QString &text)
{
    // This goes to stderr, so stdout carries nothing but table rows.
    std::fputs(("  " + text + '\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

} // namespace bench
