// SPDX-License-Identifier: MIT
// A thread's priority on macOS: its quality-of-service class.
#include "ThreadPriority.h"

#include <pthread/qos.h>
#include <pthread/spawn.h>
#include <spawn.h>

void setThisThreadsWorkClass(WorkClass workClass)
{
    pthread_set_qos_class_self_np(
        workClass == WorkClass::utility ? QOS_CLASS_UTILITY : QOS_CLASS_USER_INITIATED, 0);
}

// A spawn attribute can only lower a child's class (to utility or background): a child
// of a user-initiated thread keeps the default class, which is the one it would get anyway.
short inheritThisThreadsWorkClass(posix_spawnattr_t *attributes)
{
    const qos_class_t own = qos_class_self();
    if (own == QOS_CLASS_UTILITY || own == QOS_CLASS_BACKGROUND)
        posix_spawnattr_set_qos_class_np(attributes, own);
    return 0;
}
