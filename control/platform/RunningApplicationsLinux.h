// SPDX-License-Identifier: MIT
#pragma once

#include "RunningApplications.h"

#include <QByteArray>
#include <QHash>

#include <sys/types.h>

// What the scans of a process table have learnt, process by process: which processes have no
// executable (kernel threads, and processes that have ended), something that never changes for
// the same process. A process is the same one while its entry keeps its inode number: /proc
// gives every new process's entry a new one, also when a process id comes round again. For each
// process id, the inode number of its entry and whether it has an executable.
struct ProcessMemory
{
    struct Entry
    {
        ino_t inode = 0;
        bool hasExecutable = true;
    };
    QHash<qint64, Entry> entries;
};

// The applications running now, as /proc lists them, over a process table laid out like /proc
// at procRoot: only processes of the given real user that have not ended count, and only
// processes with an executable. A process's identifier is its executable's own name. Given a
// memory, a process it knows to have no executable is passed over without a look at its files,
// and what the scan learns is kept in it; without one, every process is looked at as new.
bool findRunningApplicationUnder(const QByteArray &procRoot, unsigned int userId,
    const RunningApplicationMatcher &matches, ProcessMemory *memory = nullptr);
