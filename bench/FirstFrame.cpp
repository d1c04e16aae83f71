// SPDX-License-Identifier: MIT
#include "FirstFrame.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void watchFirstFrame(QQuickWindow *window, double start, bool stay)
{
    // This is read when the window is shown and before any frame is drawn; it becomes "created" in
    // the printed line.
    const double shown = bench::monotonicSeconds();
    // frameSwapped fires after every frame, on the render thread, and the connection below is
    // direct. The shared atomic flag therefore lets only the first swap print, even if two swaps
    // race.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    // Direct: the line is written on the thread that swapped the frame, at the moment it did.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [reported, start, shown, stay] {
            if (reported->exchange(true))
                return;
            const double frame = bench::monotonicSeconds();
            std::printf("first_frame=%.6f created=%.6f start=%.6f frame=%.6f peak_kib=%ld\n",
                frame - start, shown - start, start, frame, bench::peakResidentKiB());
            std::fflush(stdout);
            // Quit is queued onto the application object's thread because this lambda may run on
            // the render thread.
            if (!stay)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

// The show event comes at the end of the window's construction, before it can draw anything.
class FirstWindowWatcher : public QObject
{
public:
    // The watcher is parented to the application object, which owns it and deletes it.
    FirstWindowWatcher(double start, bool stay)
        : QObject(QCoreApplication::instance())
        , m_start(start)
        , m_stay(stay)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
                // The filter is removed at the first Quick window shown, so later windows go
                // unwatched; show events of other objects fail the cast and are ignored.
                QCoreApplication::instance()->removeEventFilter(this);
                watchFirstFrame(window, m_start, m_stay);
            }
        }
        // Returning false lets every event reach its target unchanged.
        return false;
    }

private:
    double m_start;
    bool m_stay;
};

} // namespace

void reportFirstFrame(double start, bool stay)
{
    // This must run after the application object exists, because the filter is installed on that
    // object.
    QCoreApplication::instance()->installEventFilter(new FirstWindowWatcher(start, stay));
}

bool optionGiven(int argc, char *argv[], const char *option)
{
    // The loop starts at 1 to skip the program name, and it matches whole arguments only, so
    // "--stay=1" is not the option.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

bool stayRequested(int argc, char *argv[])
{
    return optionGiven(argc, argv, "--stay");
}
