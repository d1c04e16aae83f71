// SPDX-License-Identifier: MIT
// The application's windows as the shell opens them: the real window over a real controller, in
// a throwaway home directory.
#include "AppShell.h"
#include "Background.h"
#include "KeepTimersAwake.h"
#include "PatchController.h"
#include "TestController.h"
#include "Waits.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <QtQml/qqmlextensionplugin.h>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// Counts the signals connected to it.
class Counter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public slots:
    void hit() { ++count; }
};

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void firstWindowShowsTheControllersState();
    void windowCarriesTheApplicationIcon();
    void dividerIsTheLightSeparatorTone();
    void cardCornersFollowAContinuousCurve();
    void pickingAPresetReachesTheController();
    void newWindowGetsItsOwnControllerAndTheLastCloseQuits();
    void contextMenuHoldsTheWindowsCommands();
    void contextMenuGivesItsCommands_data();
    void contextMenuGivesItsCommands();
    void contextMenuOpensFromTheKeyboard_data();
    void contextMenuOpensFromTheKeyboard();
    void contextMenuCopiesTheWholeError();
    void oneKeyPressGivesOneCommand_data();
    void oneKeyPressGivesOneCommand();
    void quitCommandEndsTheApplication();
    void timersStayAwakeWhileThePatchIsOn();
    void refreshThatChangesNothingDrawsNothing();
    void windowOpensWhileTheSessionBusHangs();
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

// The window manager shows the application's own icon on the window (on X11 as _NET_WM_ICON),
// not only where the desktop entry is read.
void WindowTest::windowCarriesTheApplicationIcon()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    // Once the window has drawn its first frame.
    QTRY_VERIFY(!window->icon().isNull());
    const QIcon icon = window->icon();
    // The windows opened after it carry it from the start.
    QQuickWindow *second = shell.openWindow();
    QVERIFY(second);
    QVERIFY(!second->icon().isNull());

    // The icon's picture, drawn at the size of its design: the wax-red book on warm paper.
    const QImage picture = icon.pixmap(QSize(128, 128)).toImage();
    QCOMPARE(picture.size(), QSize(128, 128));
    const struct
    {
        QPoint at;
        QColor colour;
    } samples[] = {
        { QPoint(12, 64), QColor(0xf7, 0xf5, 0xf0) }, // paper
        { QPoint(90, 85), QColor(0x7a, 0x1f, 0x1a) }, // the book's cover
        { QPoint(0, 0), QColor(Qt::transparent) }, // outside the rounded square
    };
    for (const auto &sample : samples)
        QCOMPARE(picture.pixelColor(sample.at).rgba(), sample.colour.rgba());
}

// The hairline between the switch and the status line is the light separator tone of the
// system's dividers, not the darker line of a menu's separator.
void WindowTest::dividerIsTheLightSeparatorTone()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QQuickItem *divider = itemIn(window, "divider");
    QVERIFY(divider);
    QCOMPARE(divider->height(), 1.0);

    const QImage shot = window->grabWindow();
    // The pixel that holds the middle of the line.
    const QPointF middle = divider->mapToScene(QPointF(divider->width() / 2, 0.5));
    const QColor drawn = shot.pixelColor(qFloor(middle.x()), qFloor(middle.y()));
    // Black at a tenth over the card's (252, 252, 251).
    const QColor expected(227, 227, 226);
    QVERIFY2(qAbs(drawn.red() - expected.red()) <= 2 && qAbs(drawn.green() - expected.green()) <= 2
            && qAbs(drawn.blue() - expected.blue()) <= 2,
        qPrintable(drawn.name()));
}

// A card's corner is a continuous curve, as the system's cards have, not a circular arc: its
// curvature grows from nothing where it leaves the straight edge, so the edge starts to turn
// before it is one radius from the corner, and by one radius it has turned visibly. Seen on a
// large card, black on white, where a pixel's shade tells how much of it the card covers.
void WindowTest::cardCornersFollowAContinuousCurve()
{
    QQmlEngine engine;
    engine.addImportPath(AppShell::qmlImportPath());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Corvella
        Rectangle {
            width: 500
            height: 500
            color: "white"
            Card {
                x: 50
                y: 50
                width: 400
                height: 400
                radius: 100
                color: "black"
            }
        })",
        QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QQuickWindow window;
    auto *scene = qobject_cast<QQuickItem *>(root.get());
    scene->setParentItem(window.contentItem());
    window.resize(500, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grabWindow();

    // How far down from the card's top edge the card's ink starts, in pixels, at a distance
    // along the edge from the card's left edge, in radii.
    const auto gapAt = [&shot](qreal radii) {
        const int x = 50 + int(radii * 100);
        qreal gap = 0;
        for (int y = 50; y < 150; ++y)
            gap += qGray(shot.pixel(x, y)) / 255.0;
        return gap;
    };
    // Straight past the curve; a circular corner is straight from one radius on.
    QVERIFY2(gapAt(1.6) < 0.1, qPrintable(QString::number(gapAt(1.6))));
    QVERIFY2(gapAt(1.0) > 0.5, qPrintable(QString::number(gapAt(1.0))));
    QVERIFY2(gapAt(0.9) > 1.2, qPrintable(QString::number(gapAt(0.9))));
    // Halfway into the corner the two curves meet: the radius is the card's.
    QVERIFY2(qAbs(gapAt(0.5) - 13.4) < 0.6, qPrintable(QString::number(gapAt(0.5))));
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
    // From the keyboard: F4 opens the list, Down moves to the next preset, Return takes it.
    const auto choose = [window](QQuickItem *picker) {
        picker->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_F4);
        QObject *list = qvariant_cast<QObject *>(picker->property("popup"));
        QTRY_VERIFY(list && list->property("opened").toBool());
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Return);
    };
    choose(nightPicker);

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
    choose(dayPicker);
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

    // Not made before it is asked for: the first frame does not wait for it.
    QVERIFY(!window->findChild<QObject *>(QStringLiteral("contextMenu")));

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
        // The shortcut shown is one the platform binds to the command; Quit is Ctrl+Q whatever
        // the key scheme binds.
        const QString shown = shortcut->property("text").toString();
        QList<QKeySequence> bindings = QKeySequence::keyBindings(command.key);
        if (command.key == QKeySequence::Quit)
            bindings = { QKeySequence(Qt::CTRL | Qt::Key_Q) };
        QVERIFY2(!shown.isEmpty(), command.item);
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

// Each of the context menu's commands, clicked, does what its shortcut does: a second window, this
// window closed (the other one stays), the application ended.
void WindowTest::contextMenuGivesItsCommands_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("new window") << QStringLiteral("newWindowItem");
    QTest::newRow("close") << QStringLiteral("closeItem");
    QTest::newRow("quit") << QStringLiteral("quitItem");
}

void WindowTest::contextMenuGivesItsCommands()
{
#ifdef Q_OS_MACOS
    QSKIP("macOS has the menu bar");
#endif
    QFETCH(QString, item);

    QQmlEngine engine;
    AppShell shell(&engine);
    QPointer<QQuickWindow> window = shell.openWindow();
    QVERIFY(window);
    QPointer<QQuickWindow> other = shell.openWindow();
    QVERIFY(other);
    QVERIFY(activate(window));
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 4));
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());
    auto *command = menu->findChild<QQuickItem *>(item);
    QVERIFY(command);
    const QPoint at
        = command->mapToScene(QPointF(command->width() / 2, command->height() / 2)).toPoint();

    if (item == QLatin1String("quitItem")) {
        QTimer::singleShot(
            0, window, [window, at] { QTest::mouseClick(window, Qt::LeftButton, {}, at); });
        QCOMPARE(runEventLoop(), 0);
        QTRY_VERIFY(!window && !other);
        return;
    }
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    if (item == QLatin1String("newWindowItem")) {
        QTRY_COMPARE(shell.windows().size(), 3);
    } else {
        QTRY_VERIFY(!window);
        QVERIFY(other);
        QCOMPARE(shell.windows().size(), 1);
    }
}

// The Menu key and Shift+F10 open the context menu, as the right button does; the menu then has
// the keyboard, and once it is closed the focus is back where it was.
void WindowTest::contextMenuOpensFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void WindowTest::contextMenuOpensFromTheKeyboard()
{
#ifdef Q_OS_MACOS
    QSKIP("macOS has the menu bar");
#endif
    QFETCH(int, key);
    QFETCH(int, modifiers);

    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));
    QQuickItem *nightPicker = itemIn(window, "nightPicker");
    QVERIFY(nightPicker);
    nightPicker->forceActiveFocus();

    QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());
    // Not a choice in the picker.
    QCOMPARE(nightPicker->property("currentIndex").toInt(), 0);

    // The menu starts on its first command, which Return gives.
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(shell.windows().size(), 2);
    QTRY_VERIFY(!menu->property("visible").toBool());
    shell.windows().at(1)->close();
    QTRY_COMPARE(shell.windows().size(), 1);
    QVERIFY(activate(window));

    // Escape closes the menu and leaves the focus where it was.
    QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(menu->property("opened").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!menu->property("visible").toBool());
    QTRY_VERIFY(nightPicker->hasActiveFocus());
    QCOMPARE(nightPicker->property("currentIndex").toInt(), 0);
}

// While an error shows, the context menu offers to copy it, whole, however little of it the
// error line has room for; without one it offers nothing of the kind.
void WindowTest::contextMenuCopiesTheWholeError()
{
#ifdef Q_OS_MACOS
    QSKIP("macOS has the menu bar");
#endif
    // Declared first: the window, whose view will hold it, goes before it.
    TestController controller;
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));
    // The view is the item that holds the window's controller.
    PatchController *own = controllerOf(window);
    QVERIFY(own);
    QQuickItem *view = nullptr;
    for (QQuickItem *item : window->findChildren<QQuickItem *>()) {
        if (item->property("controller").value<PatchController *>() == own)
            view = item;
    }
    QVERIFY(view);
    QVERIFY(view->setProperty(
        "controller", QVariant::fromValue(static_cast<PatchController *>(&controller))));

    const QString error = QStringLiteral(
        "安装失败 (exit 1)\nnode:internal/modules/cjs/loader:1080\n  throw err;\nError: Cannot "
        "find module '/home/user/.gemini/antigravity/theme-patch/install.mjs'");
    controller.setErrorText(error);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 4));
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());
    auto *copyItem = menu->findChild<QQuickItem *>(QStringLiteral("copyErrorItem"));
    QVERIFY(copyItem);
    QVERIFY(copyItem->isVisible());
    QCOMPARE(copyItem->property("text").toString(), QStringLiteral("复制错误信息"));
    QTRY_VERIFY(copyItem->height() > 0);
    QTest::mouseClick(window, Qt::LeftButton, {},
        copyItem->mapToScene(QPointF(copyItem->width() / 2, copyItem->height() / 2)).toPoint());
    QTRY_VERIFY(!menu->property("visible").toBool());
    QCOMPARE(QGuiApplication::clipboard()->text(), error);
    QCOMPARE(controller.calls(), QVariantList());

    // The error is gone, and so is the command: the menu starts on New Window.
    controller.setErrorText(QString());
    QTest::keyClick(window, Qt::Key_Menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTRY_VERIFY(!copyItem->isVisible());
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_COMPARE(shell.windows().size(), 2);
    QCOMPARE(QGuiApplication::clipboard()->text(), error);
}

// Each key runs its command once, whether the commands are in the window or in a menu bar that
// carries their keys (the native one on macOS, here a stand-in with the same keys): two bindings
// of a key would give the command twice, or, where the toolkit sees them both, not at all.
void WindowTest::oneKeyPressGivesOneCommand_data()
{
    QTest::addColumn<bool>("menuBar");
    QTest::addColumn<QString>("command");
    for (const bool menuBar : { false, true }) {
        const char *where = menuBar ? "menu bar" : "window";
        QTest::addRow("new window, %s", where) << menuBar << QStringLiteral("new window");
        QTest::addRow("close, %s", where) << menuBar << QStringLiteral("close");
        QTest::addRow("context menu, %s", where) << menuBar << QStringLiteral("context menu");
    }
}

void WindowTest::oneKeyPressGivesOneCommand()
{
#ifdef Q_OS_MACOS
    QSKIP("the window has the native menu bar");
#endif
    QFETCH(bool, menuBar);
    QFETCH(QString, command);

    QQmlEngine engine;
    AppShell shell(&engine);
    QPointer<QQuickWindow> window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(activate(window));
    if (menuBar) {
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Corvella
            Item {
                id: bar
                signal newWindowRequested
                signal closeRequested
                signal quitRequested
                Shortcut {
                    sequences: StandardShortcuts.newWindowKeys
                    onActivated: bar.newWindowRequested()
                }
                Shortcut {
                    sequences: StandardShortcuts.closeKeys
                    onActivated: bar.closeRequested()
                }
                Shortcut {
                    sequences: StandardShortcuts.quitKeys
                    onActivated: bar.quitRequested()
                }
            })",
            QUrl());
        auto *bar = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(bar, qPrintable(component.errorString()));
        // The window holds it, and takes it with it.
        bar->setParent(window->contentItem());
        bar->setParentItem(window->contentItem());
        QVERIFY(window->setProperty("platformMenuBar", QVariant::fromValue<QObject *>(bar)));
    }

    Counter given;
    if (command == QLatin1String("new window")) {
        QVERIFY(connect(window, SIGNAL(newWindowRequested()), &given, SLOT(hit())));
        QTest::keySequence(window, QKeySequence::New);
        QTRY_COMPARE(shell.windows().size(), 2);
    } else if (command == QLatin1String("close")) {
        // Another window stays, so that the application does not quit.
        QVERIFY(shell.openWindow());
        QVERIFY(activate(window));
        QVERIFY(connect(window, SIGNAL(closing(QQuickCloseEvent *)), &given, SLOT(hit())));
        QTest::keySequence(window, QKeySequence::Close);
        QTRY_VERIFY(!window);
    } else {
        QTest::keyClick(window, Qt::Key_Menu);
        if (!menuBar) {
            QObject *menu = nullptr;
            QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
                && menu->property("opened").toBool());
            return;
        }
        // The menu bar holds the commands: neither the key nor the right button opens a
        // context menu beside it.
        QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 4));
        QTest::qWait(100);
        QVERIFY(!window->findChild<QObject *>(QStringLiteral("contextMenu")));
        return;
    }
    // Anything given twice would have been by now.
    QTest::qWait(100);
    QCOMPARE(given.count, 1);
    QCOMPARE(shell.windows().size(), command == QLatin1String("new window") ? 2 : 1);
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
    // The command as its shortcut gives it (tests/ui/quit-key.sh presses the key itself, to the
    // real application, under each desktop's key scheme).
    QTimer::singleShot(
        0, window, [quitCommand] { QMetaObject::invokeMethod(quitCommand, "activated"); });
    QCOMPARE(runEventLoop(), 0);
    // Quitting closes the windows, and so destroys them and their controllers.
    QTRY_VERIFY(!window);
    QVERIFY(!controller);
    QVERIFY(shell.windows().isEmpty());
}

// At rest the window costs nothing between refreshes: a refresh that finds what the window shows
// (every property assigned again, unchanged, as each refresh does) neither lays anything out
// again nor draws a frame.
// While the patch is on, the window keeps the system from slowing its timers (App Nap on macOS),
// and lets go once it is off; the hold goes with the window's controller.
void WindowTest::timersStayAwakeWhileThePatchIsOn()
{
    // The window's own controller, in a home where the patch is off.
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    auto *awake = controllerOf(window)->findChild<KeepTimersAwake *>();
    QVERIFY(awake);
    QVERIFY(!awake->isHeld());

    // A controller whose state the test sets. It notifies at every assignment, changed or not.
    auto *controller = new TestController;
    QPointer<KeepTimersAwake> held = KeepTimersAwake::whilePatchIsOn(controller);
    for (const bool on : { true, true, false, false, true }) {
        controller->setIsEnabled(on);
        QCOMPARE(held->isHeld(), on);
    }
    delete controller;
    QVERIFY(!held);
}

void WindowTest::refreshThatChangesNothingDrawsNothing()
{
    QQmlEngine engine;
    AppShell shell(&engine);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    PatchController *controller = controllerOf(window);
    QVERIFY(controller);

    // Counts every frame from its start (polishing and laying out) to its end.
    int frames = 0;
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window, [&frames] { ++frames; },
        Qt::DirectConnection);
    // Until the window has drawn everything its start asked for: half a second without a frame.
    for (int waited = 0, before = -1; frames != before; waited += 500) {
        QVERIFY2(waited < 20000, "the window kept drawing for 20 s");
        before = frames;
        QTest::qWait(500);
    }

    frames = 0;
    for (int i = 0; i < 3; ++i) {
        controller->refreshState();
        QTest::qWait(200);
    }
    QCOMPARE(statusLineOf(window), offStatus);
    QCOMPARE(frames, 0);
}

// A session bus that takes the connection and never answers (a hung bus daemon) does not keep
// the application from opening its window: nothing is said on the bus until a notice goes out.
void WindowTest::windowOpensWhileTheSessionBusHangs()
{
    QTemporaryDir place;
    QVERIFY(place.isValid());
    // A socket that takes connections (the system does, for a listening socket) and reads
    // nothing from them.
    const QByteArray busPath = QFile::encodeName(place.filePath(QStringLiteral("bus")));
    const int hungBus = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(hungBus >= 0);
    const auto closeBus = qScopeGuard([hungBus] { ::close(hungBus); });
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(busPath.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, busPath.constData(), size_t(busPath.size()));
    QCOMPARE(::bind(hungBus, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    QCOMPARE(::listen(hungBus, 8), 0);

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), place.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + QFile::decodeName(busPath));
    environment.insert(QStringLiteral("QUITPROBE_OPEN_ONLY"), QStringLiteral("1"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(CORVELLA_QUIT_PROBE));
    QVERIFY(app.waitForStarted(-1));
    const bool finished = app.waitForFinished(Waits::scaled(20000));
    if (!finished) {
        app.kill();
        app.waitForFinished(-1);
    }
    QVERIFY2(finished, "the window never opened");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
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
    AppShell::useLocaleIndependentShaping();
    QGuiApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
