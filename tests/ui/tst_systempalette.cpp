// SPDX-License-Identifier: MIT
// The window draws on its own warm paper whatever the system's appearance: a dark system palette
// (Dark Mode on macOS; on the Linux desktop a dark colour scheme) must not turn any of its texts
// or parts light on that light paper. Each state of the window is drawn under the light palette
// the application starts with, and again under a dark palette set before the window is built:
// the texts keep their colours and the two pictures are the same.
#include "AppShell.h"
#include "ViewUnderTest.h"

#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMetaEnum>
#include <QPalette>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cctype>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_TestSupportPlugin)

namespace {

// A complete dark palette, as a dark desktop colour scheme sets it: light texts on dark faces in
// every role, tool tips and placeholders included.
QPalette darkPalette()
{
    QPalette palette;
    const struct
    {
        QPalette::ColorRole role;
        QColor colour;
    } roles[] = {
        { QPalette::Window, QColor(0x2a, 0x2e, 0x32) },
        { QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc) },
        { QPalette::Base, QColor(0x1b, 0x1e, 0x20) },
        { QPalette::AlternateBase, QColor(0x23, 0x26, 0x29) },
        { QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b) },
        { QPalette::ToolTipText, QColor(0xfc, 0xfc, 0xfc) },
        { QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1) },
        { QPalette::Text, QColor(0xfc, 0xfc, 0xfc) },
        { QPalette::Button, QColor(0x31, 0x36, 0x3b) },
        { QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc) },
        { QPalette::BrightText, QColor(0xff, 0xff, 0xff) },
        { QPalette::Light, QColor(0x40, 0x46, 0x4c) },
        { QPalette::Midlight, QColor(0x36, 0x3b, 0x40) },
        { QPalette::Mid, QColor(0x24, 0x28, 0x2b) },
        { QPalette::Dark, QColor(0x18, 0x1b, 0x1d) },
        { QPalette::Shadow, QColor(0x00, 0x00, 0x00) },
        { QPalette::Highlight, QColor(0x3d, 0xae, 0xe9) },
        { QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc) },
        { QPalette::Link, QColor(0x1d, 0x99, 0xf3) },
        { QPalette::LinkVisited, QColor(0x9b, 0x59, 0xb6) },
    };
    for (const auto &entry : roles)
        palette.setColor(entry.role, entry.colour);
    return palette;
}

// Gives the window's items the palette's colours in every role. The controls, and their popups,
// take their colours from the style's theme, which the system's colour scheme sets and the
// application's palette does not reach; roles set on the window reach them, as the scheme's do.
void giveEveryRole(QQuickWindow &window, const QPalette &palette)
{
    auto *roles = window.property("palette").value<QObject *>();
    QVERIFY(roles);
    const QMetaEnum names = QMetaEnum::fromType<QPalette::ColorRole>();
    int given = 0;
    for (int at = 0; at < names.keyCount(); ++at) {
        QByteArray name = names.key(at);
        name[0] = char(std::tolower(name[0]));
        if (roles->metaObject()->indexOfProperty(name) < 0)
            continue;
        QVERIFY(roles->setProperty(name, palette.color(QPalette::ColorRole(names.value(at)))));
        ++given;
    }
    QVERIFY2(given >= 20, qPrintable(QString::number(given)));
}

// What the window shows, and where the pointer and the keyboard's focus are.
enum class Scene {
    offWithoutFonts,
    onRunningFontsReady,
    statusWithSymbol,
    wholeErrorOnHover,
    pickerListOpen,
    contextMenuWithError,
    switchFocused,
    pickerFocused,
};

const QString longError = QStringLiteral(
    "安装失败 (exit 1)\nnode:internal/modules/cjs/loader:1080\n  throw err;\nError: Cannot find "
    "module '/home/user/.gemini/antigravity/theme-patch/install.mjs'");

struct Drawn
{
    QImage picture;
    // Every text shown, by its item's name and its text, with its colour.
    QHash<QString, QColor> textColours;
};

void collectTextColours(QQuickItem *item, QHash<QString, QColor> &colours)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (!child->isVisible())
            continue;
        const QVariant text = child->property("text");
        const QVariant colour = child->property("color");
        if (text.typeId() == QMetaType::QString && !text.toString().isEmpty()
            && colour.typeId() == QMetaType::QColor)
            colours.insert(child->objectName() + QStringLiteral(" \"") + text.toString() + u'"',
                colour.value<QColor>());
        collectTextColours(child, colours);
    }
}

QQuickItem *itemIn(QQuickWindow *window, const char *name)
{
    return window->findChild<QQuickItem *>(QLatin1String(name));
}

// The view in the scene, drawn under the application's palette as it is now; under the system's
// palette, when given, the controls' too.
void draw(Scene scene, Drawn &drawn, const QPalette *system = nullptr)
{
    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine, [system](QQuickWindow &window) {
        if (system)
            giveEveryRole(window, *system);
    });
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    // The controller's state, as the first frame shows it.
    TestController &controller = *view.controller;
    switch (scene) {
    case Scene::onRunningFontsReady:
        controller.setIsEnabled(true);
        controller.setAntigravityRunning(true);
        controller.setHasFonts(true);
        break;
    case Scene::statusWithSymbol:
        controller.setStatusMessage(
            QStringLiteral("⚠️ 已开启，但无法读取实时状态"));
        break;
    case Scene::wholeErrorOnHover:
    case Scene::contextMenuWithError:
        controller.setErrorText(longError);
        break;
    default:
        break;
    }
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Away from every control.
    QTest::mouseMove(window, QPoint(4, 4));

    // What the user does.
    switch (scene) {
    case Scene::wholeErrorOnHover: {
        QQuickItem *line = itemIn(window, "errorLine");
        QVERIFY(line);
        QTRY_VERIFY(line->property("truncated").toBool());
        QTest::mouseMove(window, centreOf(line));
        auto *tip = window->findChild<QObject *>(QStringLiteral("errorToolTip"));
        QVERIFY(tip);
        QTRY_VERIFY(tip->property("opened").toBool());
        break;
    }
    case Scene::pickerListOpen: {
        QQuickItem *picker = itemIn(window, "dayPicker");
        QVERIFY(picker);
        auto *popup = picker->property("popup").value<QObject *>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        QTRY_VERIFY(popup->property("opened").toBool());
        // The pointer on the selected case, which lies over the button.
        QTest::mouseMove(window, centreOf(picker));
        break;
    }
    case Scene::contextMenuWithError: {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvella/WindowMenu.qml")));
        QObject *menu
            = component.createWithInitialProperties({ { QStringLiteral("errorText"), longError } });
        QVERIFY2(menu, qPrintable(component.errorString()));
        // The window's content holds it, and takes it with it.
        menu->setParent(window->contentItem());
        menu->setProperty("parent", QVariant::fromValue(window->contentItem()));
        menu->setProperty("x", 10);
        menu->setProperty("y", 10);
        QMetaObject::invokeMethod(menu, "open");
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *newWindow = menu->findChild<QQuickItem *>(QStringLiteral("newWindowItem"));
        QVERIFY(newWindow);
        // New Window highlighted, as the arrow keys or the pointer leave it.
        for (int at = 0; at < menu->property("count").toInt(); ++at) {
            QQuickItem *entry = nullptr;
            QMetaObject::invokeMethod(
                menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, at));
            if (entry == newWindow)
                menu->setProperty("currentIndex", at);
        }
        QTRY_VERIFY(newWindow->property("highlighted").toBool());
        break;
    }
    case Scene::switchFocused:
    case Scene::pickerFocused: {
        QQuickItem *control
            = itemIn(window, scene == Scene::switchFocused ? "enableSwitch" : "nightPicker");
        QVERIFY(control);
        control->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->property("visualFocus").toBool());
        break;
    }
    default:
        break;
    }

    drawn.picture = settledPicture(window);
    QVERIFY(!drawn.picture.isNull());
    collectTextColours(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                           : window->contentItem(),
        drawn.textColours);
}

// A pixel of a picture, for a message.
QString pixelAt(const QImage &picture, QPoint at)
{
    return QStringLiteral("(%1, %2) is %3")
        .arg(at.x())
        .arg(at.y())
        .arg(picture.pixelColor(at).name());
}

} // namespace

class SystemPaletteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void darkPaletteChangesNothingDrawn_data();
    void darkPaletteChangesNothingDrawn();

private:
    QPalette m_light;
};

void SystemPaletteTest::initTestCase()
{
    // The palette the application starts with, here the platform's light one: the test compares
    // against it, so it must be light.
    m_light = QGuiApplication::palette();
    QVERIFY2(m_light.color(QPalette::Window).lightness()
            > m_light.color(QPalette::WindowText).lightness(),
        "the application starts with a dark palette");
}

void SystemPaletteTest::cleanup()
{
    QGuiApplication::setPalette(m_light);
}

void SystemPaletteTest::darkPaletteChangesNothingDrawn_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::newRow("off, without fonts") << Scene::offWithoutFonts;
    QTest::newRow("on, running, fonts ready") << Scene::onRunningFontsReady;
    QTest::newRow("status with a symbol") << Scene::statusWithSymbol;
    QTest::newRow("whole error on hover") << Scene::wholeErrorOnHover;
    QTest::newRow("picker's list open") << Scene::pickerListOpen;
    QTest::newRow("context menu with an error") << Scene::contextMenuWithError;
    QTest::newRow("switch focused") << Scene::switchFocused;
    QTest::newRow("picker focused") << Scene::pickerFocused;
}

void SystemPaletteTest::darkPaletteChangesNothingDrawn()
{
    QFETCH(Scene, scene);

    Drawn light;
    QGuiApplication::setPalette(m_light);
    draw(scene, light);
    if (QTest::currentTestFailed())
        return;
    Drawn dark;
    const QPalette system = darkPalette();
    QGuiApplication::setPalette(system);
    draw(scene, dark, &system);
    if (QTest::currentTestFailed())
        return;

    // Every text, in the colour it has under the light palette.
    QStringList changed;
    for (auto text = light.textColours.cbegin(); text != light.textColours.cend(); ++text) {
        const QColor inDark = dark.textColours.value(text.key());
        if (inDark != text.value()) {
            changed.append(text.key() + QStringLiteral(": ") + text.value().name(QColor::HexArgb)
                + QStringLiteral(" under the light palette, ")
                + (inDark.isValid() ? inDark.name(QColor::HexArgb) : QStringLiteral("absent"))
                + QStringLiteral(" under the dark one"));
        }
    }
    QVERIFY2(!light.textColours.isEmpty(), "the scene shows texts");
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral("\n    "))));

    // And every part of every control: the same picture, to the rounding of a channel.
    QCOMPARE(dark.picture.size(), light.picture.size());
    int differing = 0;
    QRect where;
    QPoint first;
    for (int y = 0; y < light.picture.height(); ++y) {
        for (int x = 0; x < light.picture.width(); ++x) {
            const QColor a = light.picture.pixelColor(x, y);
            const QColor b = dark.picture.pixelColor(x, y);
            if (qAbs(a.red() - b.red()) > 2 || qAbs(a.green() - b.green()) > 2
                || qAbs(a.blue() - b.blue()) > 2) {
                if (differing++ == 0)
                    first = QPoint(x, y);
                where |= QRect(x, y, 1, 1);
            }
        }
    }
    if (differing > 0) {
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        light.picture.save(QStringLiteral(CORVELLA_TEST_OUTPUT_DIR "/palette-light-") + name
            + QStringLiteral(".png"));
        dark.picture.save(QStringLiteral(CORVELLA_TEST_OUTPUT_DIR "/palette-dark-") + name
            + QStringLiteral(".png"));
    }
    QVERIFY2(differing == 0,
        qPrintable(QStringLiteral("%1 pixels differ, within (%2, %3)–(%4, %5); the first, %6 "
                                  "under the light palette, %7 under the dark one")
                       .arg(differing)
                       .arg(where.left())
                       .arg(where.top())
                       .arg(where.right())
                       .arg(where.bottom())
                       .arg(pixelAt(light.picture, first))
                       .arg(dark.picture.pixelColor(first).name())));
}

int main(int argc, char *argv[])
{
    AppShell::useControlsStyle();
    AppShell::useLocaleIndependentShaping();
    QGuiApplication app(argc, argv);
    SystemPaletteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systempalette.moc"
