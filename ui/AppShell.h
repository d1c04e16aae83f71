// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class NoticeSink;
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

    // Runs the application until it quits: names it, chooses the controls' style and the shaping
    // of its texts, opens the first window. beforeFirstWindow, when given, runs once the
    // application object exists. Each run is on its own: the demo and the probes of the tests and
    // benchmarks run beside the program and beside one another.
    static int run(int argc, char *argv[], const std::function<void()> &beforeFirstWindow = {});

    // Runs the program itself (main): as run(), but its command line may hold nothing but Qt's
    // own options (anything else prints the usage to standard error and returns 2 before any
    // window), and it is the one instance of the user's session: started while another runs, it
    // asks that one to bring its newest window to the front and returns 0 without opening one
    // (docs/design.md, "One instance").
    static int runProgram(int argc, char *argv[]);

    // What --help prints.
    [[nodiscard]] static const char *usage();

    // Chooses the controls' style before any window is built: the platform's own on macOS, the
    // window's own everywhere else (the switch, the pickers and the spinner, over Fusion).
    static void useControlsStyle();

    // Takes the forms of the characters out of the process locale's hands, before the application
    // object sets the locale up. Qt shapes text in the language of the process locale, and the
    // CJK faces then draw the characters Chinese shares with Japanese, Korean and Traditional
    // Chinese in that language's forms (启 with a bar where the Simplified form has a dot): each
    // face draws its own forms in every locale instead. The locale keeps its meaning for
    // everything else: number formats, file names, the environment of what the process starts.
    static void useLocaleIndependentShaping();

    // Where an engine finds the application's QML modules. They are static: their files are
    // resources under one prefix, which Qt 6.4's engine does not search by itself.
    [[nodiscard]] static QString qmlImportPath();

public slots:
    // Opens one more window. Returns null, after reporting why, when it cannot be built.
    QQuickWindow *openWindow();

    // Brings the newest window to the front: shown, raised and active. For a notice the user
    // activates, and for a later start of the program.
    void bringToFront();

private:
    static int start(
        int argc, char *argv[], const std::function<void()> &beforeFirstWindow, bool asProgram);

    QQmlComponent *m_component = nullptr;
    QList<QPointer<QQuickWindow>> m_windows;
    // Where every window's notices go: one notice at a time for the whole application.
    NoticeSink *m_notices = nullptr;
};
