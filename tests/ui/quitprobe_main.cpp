// The application with one scripted user: once its window is up it switches the patch on and,
// as soon as the run is under way, closes the window while the install still runs. Started by
// tst_runsoutlivewindows.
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
    return AppShell::run(argc, argv, [] {
        QTimer::singleShot(300, [] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows) {
                if (auto *controller = window->findChild<PatchController *>()) {
                    controller->toggleEnabled(true);
                    // Closed once the run is under way: the wish is on file before the install.
                    const QString config
                        = controller->home().targetDir() + QStringLiteral("/user/config.json");
                    auto *poll = new QTimer(window);
                    QObject::connect(poll, &QTimer::timeout, window, [window, config] {
                        if (QFile::exists(config))
                            window->close();
                    });
                    poll->start(20);
                    return;
                }
            }
            QCoreApplication::exit(3); // no window with a controller: the test fails on this
        });
    });
}
