// SPDX-License-Identifier: MIT
#include "AppShell.h"
#include "KeepTimersAwake.h"
#include "Notices.h"
#include "PatchController.h"
#include "QuitWithWorkInFlight.h"
#include "SeparatorFace.h"
#ifndef Q_OS_MACOS
#include "SessionBusProbe.h"
#include "SingleInstance.h"
#endif

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

// The window's own controls (useControlsStyle), linked in with the shell that chooses them.
Q_IMPORT_QML_PLUGIN(Corvella_StylePlugin)

namespace {

#ifndef Q_OS_MACOS
// How long a start waits for the session bus to answer: a bus that answers at all does so in
// milliseconds, even on a busy machine.
constexpr std::chrono::milliseconds sessionBusAnswerLimit { 500 };
#endif

// Whether the environment variable, when set, names the same path once Qt has read it as text.
bool readsAsItsBytes(const char *variable)
{
    const QByteArray bytes = qgetenv(variable);
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

const QUrl windowSource(QStringLiteral("qrc:/qt/qml/Corvella/Main.qml"));
// The application's icon, the one the desktop entry names.
const QString iconFile = QStringLiteral(":/icons/io.corvella.Corvella.svg");

const char programUsage[] = R"(Usage: corvella [--help | --version]

Opens the Corvella window, the control panel of the Antigravity theme and localization patch.
Started while Corvella already runs in this session, it brings the running window to the front
and exits.

Options:
  -h, --help     Print this help.
      --version  Print the version.
)";

} // namespace

AppShell::AppShell(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
{
    engine->addImportPath(qmlImportPath());
    {
        // The type's first use is slow: fontconfig reads its configuration and Qt the installed
        // families, and the separator's faces are added. Loading the window's QML needs none of
        // it, so the two go side by side, and the type is ready before any text is made
        // (SeparatorFace::load). Qt's font database may be used from any thread.
        const auto readyTheType = [] {
            SeparatorFace::load();
            QFontDatabase::families();
        };
        std::thread typeBeingReadied;
        try {
            typeBeingReadied = std::thread(readyTheType);
        } catch (const std::system_error &) {
            readyTheType();
        }
        const auto typeReady = qScopeGuard([&typeBeingReadied] {
            if (typeBeingReadied.joinable())
                typeBeingReadied.join();
        });
        m_component
            = new QQmlComponent(engine, windowSource, QQmlComponent::PreferSynchronous, this);
    }
    // Qt.quit() and Qt.exit() from a window end the application's event loop.
    connect(engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
        Qt::QueuedConnection);
    connect(engine, &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
        Qt::QueuedConnection);
    // One notice for all the windows: a loss that two of them see is told once.
    m_notices = new SharedNotices(NoticeSink::createDesktopSink(this), this);
    // A notice the user activates brings the newest window to the front.
    connect(m_notices, &NoticeSink::activated, this, &AppShell::bringToFront);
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
    return start(argc, argv, beforeFirstWindow, false);
}

int AppShell::runProgram(int argc, char *argv[])
{
    return start(argc, argv, {}, true);
}

const char *AppShell::usage()
{
    return programUsage;
}

int AppShell::start(
    int argc, char *argv[], const std::function<void()> &beforeFirstWindow, bool asProgram)
{
    // A launcher may have left SIGCHLD ignored: the exit status of every command would then be
    // lost.
    std::signal(SIGCHLD, SIG_DFL);
    QGuiApplication::setApplicationName(QStringLiteral("Corvella"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("corvella.io"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.corvella.Corvella"));
    useControlsStyle();
    useLocaleIndependentShaping();
    // Qt names its cache folders by $HOME or $XDG_CACHE_HOME read as UTF-8: bytes that are not
    // would name a folder beside the real one, with U+FFFD in its name, which Qt would make. The
    // shader cache is the only one the window writes: without a true home, it is not kept.
    if (!readsAsItsBytes("HOME") || !readsAsItsBytes("XDG_CACHE_HOME"))
        QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
#ifndef Q_OS_MACOS
    // Before anything of Qt's reaches for the session bus: one that takes the connection and
    // never answers would hold the GUI thread, on X11 as the first window is made (the
    // accessibility bridge asks it). Without an answer in time, this run does without the bus:
    // no notices, no accessibility bridge and no bus name until the next start.
    if (SessionBusProbe::probe(SessionBusProbe::sessionAddress(), sessionBusAnswerLimit)
        == SessionBusProbe::Answer::silent) {
        std::fprintf(stderr,
            "corvella: the session bus does not answer: notices and the accessibility bridge are "
            "off until the next start\n");
        SessionBusProbe::silenceForThisRun();
    }
#endif
    QGuiApplication app(argc, argv);
    if (asProgram) {
        // Qt has taken its own options (-platform, -reverse...) out: anything left is not ours.
        const QStringList rest = QCoreApplication::arguments().mid(1);
        if (!rest.isEmpty()) {
            const QString &first = rest.first();
            std::fprintf(stderr, "corvella: %s '%s'\n\n%s",
                first.startsWith(u'-') ? "unknown option" : "unexpected argument",
                qPrintable(first), programUsage);
            return 2;
        }
    }
#ifndef Q_OS_MACOS
    // On macOS, Launch Services keeps one instance of the bundle.
    std::optional<SingleInstance> instance;
    if (asProgram) {
        instance.emplace();
        switch (instance->claim()) {
        case SingleInstance::Claim::first:
            break;
        case SingleInstance::Claim::otherCameForward:
            return statusToLeaveWith(0, instance->busStillPending());
        case SingleInstance::Claim::otherSilent:
            std::fprintf(stderr, "corvella: Corvella runs in this session but does not answer\n");
            return statusToLeaveWith(1, instance->busStillPending());
        }
    }
#endif
    if (beforeFirstWindow)
        beforeFirstWindow();

    int status = 1;
    {
        QQmlEngine engine;
        AppShell shell(&engine);
#ifndef Q_OS_MACOS
        if (instance) {
            connect(&*instance, &SingleInstance::activationRequested, &shell, [&shell] {
                qCDebug(lcInstance, "bringing the newest of %lld windows to the front",
                    qlonglong(shell.windows().size()));
                shell.bringToFront();
            });
        }
#endif
        if (shell.openWindow()) {
#ifndef Q_OS_MACOS
            if (instance)
                qCDebug(lcInstance, "first window open");
#endif
            status = QGuiApplication::exec(); // closing the last window quits, with status 0
        }
    }
    // A run still going is left to its keeper; a thread still waiting for a session bus that
    // hangs would hold the exit in Qt's teardown for as long as the bus hangs. Leave without
    // waiting for either.
    bool busStillPending = false;
#ifndef Q_OS_MACOS
    busStillPending = instance && instance->busStillPending();
#endif
    return statusToLeaveWith(status, busStillPending);
}

QString AppShell::qmlImportPath()
{
    return QStringLiteral("qrc:/qt/qml");
}

void AppShell::useControlsStyle()
{
#ifndef Q_OS_MACOS
    // The window's own switch, pickers and spinner; Fusion draws the rest.
    QQuickStyle::setStyle(QStringLiteral("Corvella.Style"));
    QQuickStyle::setFallbackStyle(QStringLiteral("Fusion"));
#endif
}

void AppShell::useLocaleIndependentShaping()
{
    // Qt 6.4 gives HarfBuzz no language of its own, so HarfBuzz takes its default language, which
    // it reads from LC_CTYPE the first time it is asked and then keeps for the process. Asked
    // under the C locale (which every program starts in, before the application object sets the
    // user's), it keeps no language, and the fonts draw their default forms: for the Simplified
    // Chinese face, the Simplified ones. The HarfBuzz is the system's, which Qt is linked with,
    // looked up by name so that the build needs no headers of its own; where Qt carries a
    // HarfBuzz of its own (as on macOS) the lookup finds nothing, and this does nothing.
    using LanguageOf = const void *(*)();
    using LanguageName = const char *(*)(const void *);
    const auto defaultLanguage
        = reinterpret_cast<LanguageOf>(dlsym(RTLD_DEFAULT, "hb_language_get_default"));
    const auto languageName
        = reinterpret_cast<LanguageName>(dlsym(RTLD_DEFAULT, "hb_language_to_string"));
    if (!defaultLanguage || !languageName)
        return;

    const char *current = std::setlocale(LC_CTYPE, nullptr);
    const std::string kept = current ? current : "C";
    std::setlocale(LC_CTYPE, "C");
    const void *language = defaultLanguage();
    std::setlocale(LC_CTYPE, kept.c_str());

    // HarfBuzz names the C locale's language "c". Any other was asked for earlier, and holds.
    const char *name = language ? languageName(language) : nullptr;
    if (name && std::strcmp(name, "c") != 0)
        qWarning("Text is shaped in the language \"%s\": characters take its forms", name);
}

void AppShell::bringToFront()
{
    const QList<QQuickWindow *> open = windows();
    if (open.isEmpty())
        return;
    QQuickWindow *window = open.last();
    window->show();
    window->raise();
    window->requestActivate();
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
    // The window's controller tells the desktop when the patch is lost, and of a run that fails
    // while no window of ours is in front.
    if (auto *controller = window->findChild<PatchController *>()) {
        new LossNotices(
            controller, m_notices,
            [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
            controller);
        // Its live checks run on a timer, which the system must not slow while the patch is on
        // (App Nap on macOS).
        KeepTimersAwake::whilePatchIsOn(controller);
    }
#ifndef Q_OS_MACOS
    // Every window carries the icon, for the window manager to show (_NET_WM_ICON on X11) also
    // where nothing reads the desktop entry. Reading it loads the SVG renderer and draws the
    // picture, which the first frame does not wait for: the first window gets it once drawn, and
    // the windows after it as they are made. On macOS the bundle's icon is the application's.
    if (QGuiApplication::windowIcon().isNull()) {
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [] {
                if (QGuiApplication::windowIcon().isNull())
                    QGuiApplication::setWindowIcon(QIcon(iconFile));
            },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
#endif
    // Connected by name: the window declares the first signal in QML, and the second one's
    // argument type is not public.
    connect(window, SIGNAL(newWindowRequested()), this, SLOT(openWindow()));
    // Qt only hides a closed window: destroy it, and its controller with it.
    connect(window, SIGNAL(closing(QQuickCloseEvent *)), window, SLOT(deleteLater()));
    return window;
}
