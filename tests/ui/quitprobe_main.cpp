// The application with one scripted user: once its window is up it switches the patch on and, a
// moment later, closes the window while the install still runs. Started by tst_runsoutlivewindows.
#include "AppShell.h"
#include "PatchController.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    return AppShell::run(argc, argv, [] {
        QTimer::singleShot(300, [] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows) {
                if (auto *controller = window->findChild<PatchController *>()) {
                    controller->toggleEnabled(true);
                    QTimer::singleShot(300, window, [window] { window->close(); });
                    return;
                }
            }
            QCoreApplication::exit(3); // no window with a controller: the test fails on this
        });
    });
}
