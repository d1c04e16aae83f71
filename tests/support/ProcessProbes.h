// SPDX-License-Identifier: MIT
#pragma once

#include "TestPlatform.h"

#include <QByteArray>
#include <QString>

// What a test learns about processes from /proc.
namespace ProcessProbes {

// The process ids a file lists, one a line.
inline QList<int> pidsIn(const QString &file)
{
    QList<int> pids;
    for (const QByteArray &line : TestPlatform::readFile(file).split('\n')) {
        if (line.trimmed().toInt() > 1)
            pids.append(line.trimmed().toInt());
    }
    return pids;
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
inline bool ended(int pid)
{
    const QByteArray stat
        = TestPlatform::readFile(QStringLiteral("/proc/%1/stat").arg(pid)).trimmed();
    if (stat.isEmpty())
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

// The peak resident set of this process so far, in KiB.
inline long peakResidentKiB()
{
    const QList<QByteArray> lines
        = TestPlatform::readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The most the peak resident set may grow while one flooding child runs, in KiB. The thread
// sanitizer keeps a shadow several times the size of the memory it watches.
#if defined(__SANITIZE_THREAD__)
inline constexpr long floodGrowthBoundKiB = 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr long floodGrowthBoundKiB = 1024 * 1024;
#else
inline constexpr long floodGrowthBoundKiB = 256 * 1024;
#endif
#else
inline constexpr long floodGrowthBoundKiB = 256 * 1024;
#endif

} // namespace ProcessProbes
