// SPDX-License-Identifier: MIT
// The application with one scripted user: once its window is up it switches the patch on and, as
// soon as the file named by QUITPROBE_CLOSE_ONCE exists (the install notes its start there),
// closes the window while the install still runs. Started by tst_runsoutlivewindows. With
// QUITPROBE_OPEN_ONLY set it only opens its window and quits with status 0 (tst_window); with
// QUITPROBE_WATCH_MS set too, it first says on its standard output when the window was shown
// ("shown <ms since start>"), posts a desktop notice, and says how long the GUI thread went
// without a turn of its event loop in the milliseconds given ("longest-pause <ms>": tst_hungbus).
#include "AppShell.h"
#include "Notices.h"
#include "PatchController.h"

#include <QElapsedTimer>

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

// Posts a notice, then turns the event loop every 10 ms for watchMs and quits, having printed
// the longest time between two turns.
void watchTheGuiThread(QWindow *window, int watchMs)
{
    auto *sink = NoticeSink::createDesktopSink(window);
    sink->post(QStringLiteral("汉化已失效：probe"));
    auto *clock = new QElapsedTimer;
    clock->start();
    auto *tick = new QTimer(window);
    auto last = std::make_shared<qint64>(0);
    auto longest = std::make_shared<qint64>(0);
    QObject::connect(tick, &QTimer::timeout, window, [=] {
        const qint64 now = clock->elapsed();
        *longest = std::max(*longest, now - *last);
        *last = now;
        if (now >= watchMs) {
            tick->stop();
            std::printf("longest-pause %lld\n", static_cast<long long>(*longest));
            std::fflush(stdout);
            delete clock;
            QCoreApplication::exit(0);
        }
    });
    tick->start(10);
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const int watchMs = qEnvironmentVariableIntValue("QUITPROBE_WATCH_MS");
    const QString closeOnce = qEnvironmentVariable("QUITPROBE_CLOSE_ONCE");
    const bool openOnly = qEnvironmentVariableIsSet("QUITPROBE_OPEN_ONLY");
    return AppShell::run(argc, argv, [closeOnce, openOnly, watchMs, &sinceStart] {
        // The first turn of the event loop, with the window open.
        QTimer::singleShot(0, [closeOnce, openOnly, watchMs, &sinceStart] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows) {
                if (auto *controller = window->findChild<PatchController *>()) {
                    if (openOnly && watchMs > 0) {
                        // Shown once the window server has it on screen.
                        auto *shown = new QTimer(window);
                        QObject::connect(
                            shown, &QTimer::timeout, window, [window, shown, watchMs, &sinceStart] {
                                if (!window->isExposed())
                                    return;
                                shown->stop();
                                std::printf(
                                    "shown %lld\n", static_cast<long long>(sinceStart.elapsed()));
                                std::fflush(stdout);
                                watchTheGuiThread(window, watchMs);
                            });
                        shown->start(5);
                        return;
                    }
                    if (openOnly) {
                        QCoreApplication::exit(0);
                        return;
                    }
                    controller->toggleEnabled(true);
                    auto *poll = new QTimer(window);
                    QObject::connect(poll, &QTimer::timeout, window, [window, closeOnce] {
                        if (QFile::exists(closeOnce))
                            window->close();
                    });
                    poll->start(10);
                    return;
                }
            }
            QCoreApplication::exit(3); // no window with a controller: the test fails on this
        });
    });
}
