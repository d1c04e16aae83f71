#include "Background.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Corvella"));

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Corvella/Main.qml")));

    const int status = QGuiApplication::exec();
    if (backgroundWorkInFlight() > 0) {
        // A run still going belongs to the patch now: leave without waiting for it or killing it.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
