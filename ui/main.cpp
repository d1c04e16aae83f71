#include "AppShell.h"
#include "Background.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication::setApplicationName(QStringLiteral("Corvella"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("corvella.io"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvella.Corvella"));
    AppShell::useControlsStyle();
    QGuiApplication app(argc, argv);

    QQmlEngine engine;
    AppShell shell(&engine);
    if (!shell.openWindow())
        return 1;

    // Closing the last window quits, with status 0.
    const int status = QGuiApplication::exec();
    if (backgroundWorkInFlight() > 0) {
        // A run still going belongs to the patch now: leave without waiting for it or killing it.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
