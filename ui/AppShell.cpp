#include "AppShell.h"
#include "Background.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const QUrl windowSource(QStringLiteral("qrc:/qt/qml/Corvella/Main.qml"));

} // namespace

AppShell::AppShell(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
{
    engine->addImportPath(qmlImportPath());
    m_component = new QQmlComponent(engine, windowSource, QQmlComponent::PreferSynchronous, this);
    // Qt.quit() and Qt.exit() from a window end the application's event loop.
    connect(engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
        Qt::QueuedConnection);
    connect(engine, &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
        Qt::QueuedConnection);
}

AppShell::~AppShell()
{
    // Windows still open at quit go before the engine that built them.
    for (const QPointer<QQuickWindow> &window : std::as_const(m_windows))
        delete window.data();
}

QList<QQuickWindow *> AppShell::windows() const
{
    QList<QQuickWindow *> open;
    for (const QPointer<QQuickWindow> &window : m_windows) {
        if (window)
            open.append(window.data());
    }
    return open;
}

int AppShell::run(int argc, char *argv[], const std::function<void()> &beforeFirstWindow)
{
    // A launcher may have left SIGCHLD ignored: the exit status of every command would then be
    // lost.
    std::signal(SIGCHLD, SIG_DFL);
    QGuiApplication::setApplicationName(QStringLiteral("Corvella"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("corvella.io"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvella.Corvella"));
    useControlsStyle();
    QGuiApplication app(argc, argv);
    if (beforeFirstWindow)
        beforeFirstWindow();

    int status = 1;
    {
        QQmlEngine engine;
        AppShell shell(&engine);
        if (shell.openWindow())
            status = QGuiApplication::exec(); // closing the last window quits, with status 0
    }
    if (backgroundWorkInFlight() > 0) {
        // A run still going is held by its keeper, which takes it to its end (an install) or ends
        // it once we are gone (a live check): leave without waiting for either.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

QString AppShell::qmlImportPath()
{
    return QStringLiteral("qrc:/qt/qml");
}

void AppShell::useControlsStyle()
{
#ifndef Q_OS_MACOS
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
#endif
}

QQuickWindow *AppShell::openWindow()
{
    QObject *object = m_component->create();
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        const auto errors = m_component->errors();
        for (const QQmlError &error : errors)
            qWarning().noquote() << error.toString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);

    m_windows.removeAll(nullptr);
    m_windows.append(window);
    // Connected by name: the window declares the first signal in QML, and the second one's
    // argument type is not public.
    connect(window, SIGNAL(newWindowRequested()), this, SLOT(openWindow()));
    // Qt only hides a closed window: destroy it, and its controller with it.
    connect(window, SIGNAL(closing(QQuickCloseEvent *)), window, SLOT(deleteLater()));
    return window;
}
