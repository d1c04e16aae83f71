#include "Background.h"

#include <QMetaObject>

#include <cstring>
#include <mutex>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_MACOS
#include <pthread/qos.h>
#endif

namespace {

// Every hand-off from a worker to the GUI thread passes through this mutex: the worker posts
// while holding it and the GUI side takes it before it reads what the worker left. This orders
// the two for the thread sanitizer too, which cannot see inside Qt's event queue.
std::mutex &handOffMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<int> jobsInFlight { 0 };

void lowerPriorityOfThisThread(WorkClass workClass)
{
#ifdef Q_OS_LINUX
    // A thread's nice value is its own on Linux, and the children it starts inherit it. A mild
    // step down: enough to yield to enable and disable runs, not so much that a busy machine
    // starves the doctor and the verdict comes late.
    if (workClass == WorkClass::utility)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
#elif defined(Q_OS_MACOS)
    pthread_set_qos_class_self_np(
        workClass == WorkClass::utility ? QOS_CLASS_UTILITY : QOS_CLASS_USER_INITIATED, 0);
#else
    Q_UNUSED(workClass);
#endif
}

} // namespace

ControllerShared::ControllerShared(
    PatchController *controller, std::shared_ptr<const PatchHome> home)
    : home(std::move(home))
    , m_controller(controller)
{ }

bool ControllerShared::attached() const
{
    std::lock_guard lock(handOffMutex());
    return m_controller != nullptr;
}

void ControllerShared::detach()
{
    std::lock_guard lock(handOffMutex());
    m_controller = nullptr;
}

bool ControllerShared::deliver(std::function<void(PatchController &)> action)
{
    std::lock_guard lock(handOffMutex());
    if (!m_controller)
        return false;
    PatchController *controller = m_controller;
    // A queued call to a controller destroyed in the meantime is dropped by Qt.
    QMetaObject::invokeMethod(
        controller,
        [controller, action = std::move(action)] {
            {
                std::lock_guard handOff(handOffMutex());
            }
            action(*controller);
        },
        Qt::QueuedConnection);
    return true;
}

std::optional<PatchError> startBackgroundWork(
    const Platform &platform, WorkClass workClass, std::function<void()> job)
{
    // Counted before the thread exists, so that nobody sees the job's result before its count.
    jobsInFlight.fetch_add(1);
    const int error = platform.startThread([workClass, job = std::move(job)] {
        lowerPriorityOfThisThread(workClass);
        job();
        jobsInFlight.fetch_sub(1);
    });
    if (error == 0)
        return std::nullopt;
    jobsInFlight.fetch_sub(1);
    return PatchError { patchErrorDomain, error, QString::fromLocal8Bit(std::strerror(error)) };
}

int backgroundWorkInFlight()
{
    return jobsInFlight.load();
}
