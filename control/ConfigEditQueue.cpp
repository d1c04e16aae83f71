// SPDX-License-Identifier: MIT
// The edits of the user configuration that wait their turn: a thread that must not wait (the
// window's) hands its edit over, and one background worker makes the edits in order, behind the
// locks every edit takes.
#include "Background.h"
#include "ConfigEdits.h"
#include "PatchHome.h"
#include "PatchNames.h"

#include <deque>
#include <mutex>

using ConfigEdits::Edit;

namespace {

// Edits handed over by updateUserConfigWithoutWaiting that could not be made at once, in the
// order they came, each with the file it is for. One worker at a time makes them; each stays in
// the queue until its write has been made or has failed, so that a read meanwhile still sees it.
struct QueuedEdit
{
    QString path;
    PatchHome home;
    Edit edit;
};

struct EditQueue
{
    std::mutex mutex;
    std::deque<QueuedEdit> edits; // guarded by mutex
    bool workerRunning = false; // guarded by mutex
};

EditQueue &editQueue()
{
    static EditQueue queue;
    return queue;
}

// The worker: makes the queued edits in order, waiting as every edit waits, until none is left.
// Each write makes every edit for its file queued by the time the lock is taken (those made while
// it waited included), in one read-edit-write. A failed write drops the edits it was for; behind
// a lock held past the wait, those are every edit for that file then queued, which waited for
// the same lock.
void makeQueuedEdits()
{
    EditQueue &queue = editQueue();
    std::unique_lock lock(queue.mutex);
    while (!queue.edits.empty()) {
        const PatchHome home = queue.edits.front().home;
        const QString path = queue.edits.front().path;
        // The edits at the front that are for this file.
        const auto leading = [&queue, &path] {
            std::vector<Edit> edits;
            for (const QueuedEdit &queued : queue.edits) {
                if (queued.path != path)
                    break;
                edits.push_back(queued.edit);
            }
            return edits;
        };
        lock.unlock();
        std::size_t made = 0;
        const std::optional<PatchError> failure = home.updateUserConfig([&](QJsonObject &config) {
            std::vector<Edit> edits;
            {
                std::lock_guard turn(queue.mutex);
                edits = leading();
            }
            for (const auto &edit : edits)
                edit(config);
            made = edits.size();
        });
        lock.lock();
        if (failure && made == 0)
            made = leading().size();
        // Later edits only ever join at the back.
        queue.edits.erase(queue.edits.begin(), queue.edits.begin() + qsizetype(made));
    }
    queue.workerRunning = false;
}

} // namespace

std::vector<Edit> ConfigEdits::queuedFor(const QString &path)
{
    EditQueue &queue = editQueue();
    std::lock_guard lock(queue.mutex);
    std::vector<Edit> edits;
    for (const QueuedEdit &queued : queue.edits) {
        if (queued.path == path)
            edits.push_back(queued.edit);
    }
    return edits;
}

void PatchHome::updateUserConfigWithoutWaiting(Edit edit) const
{
    const QString patchHome = targetDir();
    // Nothing to write to: dropped as a failed write is.
    if (patchHome.isEmpty())
        return;
    EditQueue &queue = editQueue();
    std::unique_lock queued(queue.mutex);
    // While edits wait their turn, this one waits behind them.
    if (queue.edits.empty()) {
        std::unique_lock turn(ConfigFiles::editMutex(), std::try_to_lock);
        if (turn.owns_lock()) {
            // Taken inside the queue's mutex: an edit queued from now on waits for this one.
            queued.unlock();
            bool heldElsewhere = false;
            (void)ConfigEdits::editInTurn(
                *this, edit, ConfigFiles::EditLock::Wait::no, &heldElsewhere);
            if (!heldElsewhere)
                return;
            turn.unlock();
            queued.lock();
        }
    }
    queue.edits.push_back({ patchHome + PatchNames::userConfigSuffix, *this, std::move(edit) });
    if (queue.workerRunning)
        return;
    queue.workerRunning = true;
    queued.unlock();
    if (startBackgroundWork(platform(), WorkClass::userInitiated, makeQueuedEdits)) {
        // No thread to make them: this edit and any queued behind it meanwhile are dropped, as a
        // failed write is.
        queued.lock();
        queue.workerRunning = false;
        queue.edits.clear();
    }
}
