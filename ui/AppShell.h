#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

// Opens the application's windows and lets them go: every window is a new Main.qml with a view
// and a controller of its own, and it is destroyed, controller and all, as soon as it closes.
// The application quits when its last window has closed or when a window asks it to quit.
class AppShell : public QObject
{
    Q_OBJECT

public:
    explicit AppShell(QQmlEngine *engine, QObject *parent = nullptr);
    ~AppShell() override;

    // The windows open now, oldest first.
    [[nodiscard]] QList<QQuickWindow *> windows() const;

    // Runs the application until it quits: names it, chooses the controls' style, opens the first
    // window. beforeFirstWindow, when given, runs once the application object exists.
    static int run(int argc, char *argv[], const std::function<void()> &beforeFirstWindow = {});

    // Chooses the controls' style before any window is built: the platform's own on macOS,
    // Fusion everywhere else.
    static void useControlsStyle();

    // Where an engine finds the application's QML modules. They are static: their files are
    // resources under one prefix, which Qt 6.4's engine does not search by itself.
    [[nodiscard]] static QString qmlImportPath();

public slots:
    // Opens one more window. Returns null, after reporting why, when it cannot be built.
    QQuickWindow *openWindow();

private:
    QQmlComponent *m_component = nullptr;
    QList<QPointer<QQuickWindow>> m_windows;
};
