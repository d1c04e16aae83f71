// SPDX-License-Identifier: MIT
// The application with one scripted user: once its window is up it switches the patch on and, as
// soon as the file named by QUITPROBE_CLOSE_ONCE exists (the install notes its start there),
// closes the window while the install still runs. Started by tst_runsoutlivewindows. With
// QUITPROBE_OPEN_ONLY set it only opens its window and quits with status 0 (tst_window).
#include "AppShell.h"
#include "PatchController.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    const QString closeOnce = qEnvironmentVariable("QUITPROBE_CLOSE_ONCE");
    const bool openOnly = qEnvironmentVariableIsSet("QUITPROBE_OPEN_ONLY");
    return AppShell::run(argc, argv, [closeOnce, openOnly] {
        // The first turn of the event loop, with the window open.
        QTimer::singleShot(0, [closeOnce, openOnly] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows) {
                if (auto *controller = window->findChild<PatchController *>()) {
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
