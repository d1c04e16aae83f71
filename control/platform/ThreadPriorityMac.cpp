// A thread's priority on macOS: its quality-of-service class.
#include "ThreadPriority.h"

#include <pthread/qos.h>

void setThisThreadsWorkClass(WorkClass workClass)
{
    pthread_set_qos_class_self_np(
        workClass == WorkClass::utility ? QOS_CLASS_UTILITY : QOS_CLASS_USER_INITIATED, 0);
}
