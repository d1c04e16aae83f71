// SPDX-License-Identifier: MIT
#include "Background.h"
#include "PatchController.h"

#include <QMetaObject>

#include <cstring>
#include <mutex>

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
        setThisThreadsWorkClass(workClass);
        job();
        jobsInFlight.fetch_sub(1);
    });
    if (error == 0)
        return std::nullopt;
    jobsInFlight.fetch_sub(1);
    return PatchError { QString::fromLocal8Bit(std::strerror(error)) };
}

int backgroundWorkInFlight()
{
    return jobsInFlight.load();
}
