// SPDX-License-Identifier: MIT
// A thread's priority on macOS: its quality-of-service class.
#include "ThreadPriority.h"

#include <pthread/qos.h>
#include <spawn.h>

void setThisThreadsWorkClass(WorkClass workClass)
{
    pthread_set_qos_class_self_np(
        workClass == WorkClass::utility ? QOS_CLASS_UTILITY : QOS_CLASS_USER_INITIATED, 0);
}

short inheritThisThreadsWorkClass(posix_spawnattr_t *attributes)
{
    posix_spawnattr_set_qos_class_np(attributes, qos_class_self());
    return 0;
}
