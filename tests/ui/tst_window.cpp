// The application's windows as the shell opens them: the real window over a real controller, in
// a throwaway home directory.
#include "AppShell.h"
#include "Background.h"
#include "PatchController.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

// The home directory every controller of this test sees, set before the application starts.
QString testHome;

const QString offStatus = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");

PatchController *controllerOf(QQuickWindow *window)
{
    return window->findChild<PatchController *>();
}

QQuickItem *itemIn(QQuickWindow *window, const char *name)
{
    return window->findChild<QQuickItem *>(QLatin1String(name));
}

QString statusLineOf(QQuickWindow *window)
{
    QQuickItem *line = itemIn(window, "statusLine");
    return line ? line->property("text").toString() : QString();
}

bool activate(QQuickWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

// Runs the application's event loop until something ends it, or gives up with status 99.
int runEventLoop()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    return QGuiApplication::exec();
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void firstWindowShowsTheControllersState();
    void pickingAPresetReachesTheController();
    void newWindowGetsItsOwnControllerAndTheLastCloseQuits();
    void contextMenuHoldsTheWindowsCommands();
    void quitCommandEndsTheApplication();
};

void WindowTest::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, 30000);
}

void WindowTest::firstWindowShowsTheControllersState()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QCOMPARE(window->title(), QStringLiteral("Corvella"));
    QCOMPARE(window->size(), QSize(360, 390));
    QCOMPARE(window->minimumSize(), QSize(360, 390));
    QCOMPARE(window->maximumSize(), QSize(360, 390));
    QVERIFY(controllerOf(window));
    QCOMPARE(statusLineOf(window), offStatus);

    const QImage shot = window->grabWindow();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(QStringLiteral(CORVELLA_TEST_OUTPUT_DIR "/corvella-window.png")));
    // The warm paper reaches the window's corners.
    const QColor corner = shot.pixelColor(1, shot.height() - 2);
    QCOMPARE(corner.red(), 247);
    QCOMPARE(corner.green(), 245);
    QCOMPARE(corner.blue(), 240);
}

void WindowTest::pickingAPresetReachesTheController()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));
    PatchController *controller = controllerOf(window);
    QVERIFY(controller);

    QQuickItem *nightPicker = itemIn(window, "nightPicker");
    QVERIFY(nightPicker);
    nightPicker->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);

    QTRY_COMPARE(controller->nightPreset(), NightPreset::claudeWarm);
    QCOMPARE(controller->dayPreset(), DayPreset::highContrast);
    QCOMPARE(nightPicker->property("currentIndex").toInt(), 1);

    QFile config(testHome + QStringLiteral("/.gemini/antigravity/theme-patch/user/config.json"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(config.readAll()).object();
    QCOMPARE(stored.value(QLatin1String("preset")).toString(), QStringLiteral("high-contrast"));
    QCOMPARE(stored.value(QLatin1String("darkPreset")).toString(), QStringLiteral("claude-warm"));
    config.close();

    // The day picker passes the night preset the controller holds now.
    QQuickItem *dayPicker = itemIn(window, "dayPicker");
    QVERIFY(dayPicker);
    dayPicker->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    QTRY_COMPARE(controller->dayPreset(), DayPreset::claudeWhite);
    QCOMPARE(controller->nightPreset(), NightPreset::claudeWarm);
    QVERIFY(QFile::remove(config.fileName()));
}

void WindowTest::newWindowGetsItsOwnControllerAndTheLastCloseQuits()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QPointer<QQuickWindow> first = shell.openWindow();
    QVERIFY(first);
    QVERIFY(activate(first));

    QTest::keySequence(first, QKeySequence::New);
    QTRY_COMPARE(shell.windows().size(), 2);
    QPointer<QQuickWindow> second = shell.windows().at(1);
    QVERIFY(second != first);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QCOMPARE(second->title(), QStringLiteral("Corvella"));
    QCOMPARE(second->size(), QSize(360, 390));
    QCOMPARE(statusLineOf(second), offStatus);

    QPointer<PatchController> firstController = controllerOf(first);
    QPointer<PatchController> secondController = controllerOf(second);
    QVERIFY(firstController);
    QVERIFY(secondController);
    QVERIFY(firstController != secondController);

    // Closing a window destroys it and its controller; the other one stays.
    QVERIFY(activate(second));
    QTest::keySequence(second, QKeySequence::Close);
    QTRY_VERIFY(!second);
    QVERIFY(!secondController);
    QVERIFY(first);
    QVERIFY(firstController);
    QCOMPARE(shell.windows().size(), 1);

    // Closing the last one ends the event loop, with status 0.
    QTimer::singleShot(0, first, [first] { first->close(); });
    QCOMPARE(runEventLoop(), 0);
    QTRY_VERIFY(!first);
    QVERIFY(!firstController);
    QVERIFY(shell.windows().isEmpty());
}

// Where the window has no menu bar, its background's context menu holds New Window, Close and
// Quit, each showing the shortcut that gives it.
void WindowTest::contextMenuHoldsTheWindowsCommands()
{
#ifdef Q_OS_MACOS
    QSKIP("macOS has the menu bar");
#endif
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));

    // On the warm paper, away from every control.
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 4));
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());

    const struct
    {
        const char *item;
        QString text;
        QKeySequence::StandardKey key;
    } commands[] = {
        { "newWindowItem", QStringLiteral("新建窗口"), QKeySequence::New },
        { "closeItem", QStringLiteral("关闭窗口"), QKeySequence::Close },
        { "quitItem", QStringLiteral("退出 Corvella"), QKeySequence::Quit },
    };
    for (const auto &command : commands) {
        auto *item = menu->findChild<QQuickItem *>(QLatin1String(command.item));
        QVERIFY2(item, command.item);
        QCOMPARE(item->property("text").toString(), command.text);
        auto *shortcut = item->findChild<QQuickItem *>(QStringLiteral("shortcut"));
        QVERIFY(shortcut);
        QVERIFY(shortcut->isVisible());
        // The shortcut shown is one the platform binds to the command (the offscreen platform
        // binds none to Quit).
        const QString shown = shortcut->property("text").toString();
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(command.key);
        QCOMPARE(shown.isEmpty(), bindings.isEmpty());
        if (!shown.isEmpty())
            QVERIFY2(bindings.contains(QKeySequence::fromString(shown, QKeySequence::NativeText)),
                qPrintable(shown));
    }

    auto *newWindowItem = menu->findChild<QQuickItem *>(QStringLiteral("newWindowItem"));
    QTest::mouseClick(window, Qt::LeftButton, {},
        newWindowItem->mapToScene(QPointF(newWindowItem->width() / 2, newWindowItem->height() / 2))
            .toPoint());
    QTRY_COMPARE(shell.windows().size(), 2);
    QTRY_VERIFY(!menu->property("visible").toBool());
}

void WindowTest::quitCommandEndsTheApplication()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QPointer<QQuickWindow> window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));
    QPointer<PatchController> controller = controllerOf(window);
    QVERIFY(controller);

    QObject *quitCommand = window->findChild<QObject *>(QStringLiteral("quitCommand"));
    QVERIFY(quitCommand);
    QTimer::singleShot(0, window, [window, quitCommand] {
        // Some platforms (the offscreen one among them) bind no keys to the standard quit
        // command: there the command is given as its shortcut would give it.
        if (QKeySequence::keyBindings(QKeySequence::Quit).isEmpty())
            QMetaObject::invokeMethod(quitCommand, "activated");
        else
            QTest::keySequence(window, QKeySequence::Quit);
    });
    QCOMPARE(runEventLoop(), 0);
    // Quitting closes the windows, and so destroys them and their controllers.
    QTRY_VERIFY(!window);
    QVERIFY(!controller);
    QVERIFY(shell.windows().isEmpty());
}

int main(int argc, char *argv[])
{
    // Every controller reads the patch home under $HOME: point it at a throwaway directory
    // before anything starts.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    testHome = home.path();

    AppShell::useControlsStyle();
    QGuiApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
