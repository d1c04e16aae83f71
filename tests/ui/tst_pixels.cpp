// SPDX-License-Identifier: MIT
// The window as drawn, pixel by pixel, at the screen's own scale (1×, and 2× with
// QT_SCALE_FACTOR=2): the error tip's surface, the cards' outlines, the pickers' chevrons and
// focus ring, the controls' hover and pressed states, the context menu's look and place, and where
// the header and the footer stand with an error. Everything is measured in the window's picture,
// in device pixels, against the places the items give in layout units.
#include "AppShell.h"
#include "OpenedUrls.h"
#include "TestController.h"
#include "ViewUnderTest.h"
#include "Waits.h"

#include <QColor>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <vector>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_TestSupportPlugin)

namespace {

// The window's fixed colours, as Style.qml names them.
const QColor warmPaper = QColor::fromRgbF(0.969f, 0.961f, 0.941f);
const QColor cardBg = QColor::fromRgbF(0.988f, 0.988f, 0.984f);
const QColor controlFace = Qt::white;

const QString oneLineStatus = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");
const QString twoLineStatus
    = QStringLiteral("⚠️ Antigravity 已运行但未连上调试端口，"
                     "请完全退出并重启 Antigravity 生效");
const QString threeLineStatus
    = QStringLiteral("⚠️ Antigravity 已运行但未连上调试端口，"
                     "请完全退出并重启 Antigravity 生效；"
                     "重启后仍未连上时，请检查调试端口设置与防火墙");
const QString oneLineError = QStringLiteral("安装失败 (exit 1)");
const QString fiveLineError = QStringLiteral(
    "安装失败 (exit 1)\nnode:internal/modules/cjs/loader:1080\n  throw err;\nError: Cannot find "
    "module '/home/user/.gemini/antigravity/theme-patch/install.mjs'\n    at "
    "Module._resolveFilename (node:internal/modules/cjs/loader:1077:15)");

// The largest difference between two colours in one of their channels.
int difference(const QColor &a, const QColor &b)
{
    return std::max(
        { qAbs(a.red() - b.red()), qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue()) });
}

// Warm, as the window's highlight is: red well above blue.
bool isWarm(const QColor &pixel)
{
    return pixel.red() - pixel.blue() > 20;
}

// A row of a list or a menu lit by the warm highlight, faint over the white face.
bool isLit(const QColor &face)
{
    return difference(face, controlFace) >= 10 && face.red() - face.blue() > 6;
}

QQuickItem *itemIn(QQuickWindow *window, const char *name)
{
    return window->findChild<QQuickItem *>(QLatin1String(name));
}

QRectF sceneRectOf(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// A picture with the window's scale: pixels are addressed in device pixels, places are given in
// layout units.
struct Picture
{
    QImage image;
    qreal ratio = 1;

    static Picture of(QQuickWindow *window)
    {
        Picture picture { settledPicture(window), 1 };
        picture.ratio = qreal(picture.image.width()) / window->width();
        return picture;
    }

    [[nodiscard]] QColor at(int x, int y) const { return image.pixelColor(x, y); }
    [[nodiscard]] bool holds(int x, int y) const { return image.rect().contains(x, y); }
    // The device pixels an area in layout units covers.
    [[nodiscard]] QRect pixelsOf(const QRectF &area) const
    {
        return QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect();
    }
    [[nodiscard]] int device(qreal units) const { return qRound(units * ratio); }
};

// Keeps a picture of a state beside the test's other output, named after the state and the
// scale.
void keep(const QImage &image, const QString &name, qreal ratio)
{
    const QString file
        = QStringLiteral(CORVELLA_TEST_OUTPUT_DIR "/pixels-%1-%2x.png").arg(name).arg(ratio);
    if (!image.save(file))
        qWarning().noquote() << "could not save" << file;
}

void keep(const Picture &picture, const QString &name)
{
    keep(picture.image, name, picture.ratio);
}

// Parts of pictures side by side, a unit apart, each pixel drawn as a square four layout units
// wide: close-ups of what a state changes.
struct Part
{
    const Picture &picture;
    QRect pixels;
};

void keep(const std::vector<Part> &parts, const QString &name)
{
    const qreal ratio = parts.front().picture.ratio;
    const int zoom = qRound(4 / ratio);
    const int gap = qRound(ratio);
    int width = 0;
    int height = 0;
    for (const Part &part : parts) {
        width += part.pixels.width() + gap;
        height = std::max(height, part.pixels.height());
    }
    QImage joined(width - gap, height, QImage::Format_RGB32);
    joined.fill(Qt::white);
    int x = 0;
    for (const Part &part : parts) {
        for (int y = 0; y < part.pixels.height(); ++y) {
            for (int at = 0; at < part.pixels.width(); ++at)
                joined.setPixelColor(
                    x + at, y, part.picture.at(part.pixels.left() + at, part.pixels.top() + y));
        }
        x += part.pixels.width() + gap;
    }
    keep(joined.scaled(joined.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation), name,
        ratio);
}

// The current row of a table of cases, as a part of a file's name.
QString tagName()
{
    return QString::fromLatin1(QTest::currentDataTag())
        .replace(QLatin1String(", "), QLatin1String("-"))
        .replace(u' ', u'-');
}

// The pixels that differ between two pictures of the window, by more than the rounding of a
// channel: their bounding box and how many there are.
struct Change
{
    QRect box;
    int count = 0;
};

Change changeBetween(const QImage &a, const QImage &b, const QRect &within)
{
    Change change;
    const QRect area = within.intersected(a.rect()).intersected(b.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (difference(a.pixelColor(x, y), b.pixelColor(x, y)) > 3) {
                change.box |= QRect(x, y, 1, 1);
                ++change.count;
            }
        }
    }
    return change;
}

// The rows of a picture's area that hold a pixel differing from the ground, in runs of rows.
struct Run
{
    int first;
    int last;
};

std::vector<Run> inkRuns(
    const Picture &picture, const QRect &area, const QColor &ground, int threshold)
{
    std::vector<Run> runs;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x)
            ink = difference(picture.at(x, y), ground) > threshold;
        if (!ink)
            continue;
        if (!runs.empty() && runs.back().last == y - 1)
            runs.back().last = y;
        else
            runs.push_back({ y, y });
    }
    return runs;
}

// How wide a row's ink is, from its first to its last pixel differing from the ground.
int inkWidth(
    const Picture &picture, int y, int left, int right, const QColor &ground, int threshold)
{
    int first = -1;
    int last = -1;
    for (int x = left; x <= right; ++x) {
        if (difference(picture.at(x, y), ground) > threshold) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// Opens a menu made for the test at a place in the window, which takes it with it.
void openMenu(QObject *menu, QQuickWindow *window, QPointF at)
{
    menu->setParent(window->contentItem());
    menu->setProperty("parent", QVariant::fromValue(window->contentItem()));
    menu->setProperty("x", at.x());
    menu->setProperty("y", at.y());
    QMetaObject::invokeMethod(menu, "open");
}

QString describeRuns(const std::vector<Run> &runs)
{
    QStringList parts;
    for (const Run &run : runs)
        parts.append(QStringLiteral("%1–%2").arg(run.first).arg(run.last));
    return parts.join(QStringLiteral(", "));
}

} // namespace

class PixelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void errorTipIsAShortSurfaceOfTheWindow_data();
    void errorTipIsAShortSurfaceOfTheWindow();

    void cardOutlineIsEvenOnEverySide_data();
    void cardOutlineIsEvenOnEverySide();
    void chevronsAreTwoSeparateMarks();
    void focusRingStaysWithinTheOpenList();

    void controlsAnswerHoverAndPress_data();
    void controlsAnswerHoverAndPress();
    void knobCastsAShadow_data();
    void knobCastsAShadow();

    void menuRowsLookLikeTheListsRows();
    void menuHighlightFollowsThePointer_data();
    void menuHighlightFollowsThePointer();
    void menuOpensInsideTheWindow_data();
    void menuOpensInsideTheWindow();
    void keyboardMenuStartsOnItsFirstRow_data();
    void keyboardMenuStartsOnItsFirstRow();

    void errorLeavesTheFooterInPlace_data();
    void errorLeavesTheFooterInPlace();

private:
    // The view over a test controller in a window of its own, shown, with the pointer away from
    // every control.
    ViewUnderTest openView(QQmlEngine &engine);
};

void PixelsTest::initTestCase()
{
    qInfo("device pixel ratio %g", qGuiApp->devicePixelRatio());
}

ViewUnderTest PixelsTest::openView(QQmlEngine &engine)
{
    ViewUnderTest view = openViewUnderTest(engine);
    if (view.window) {
        if (!QTest::qWaitForWindowExposed(view.window.get()))
            return {};
        // On the paper, away from every control.
        QTest::mouseMove(view.window.get(), QPoint(4, 4));
    }
    return view;
}

// The error's tip, shown while the pointer rests on an error line that cannot show it all: a
// rounded surface of the window's own, a few lines high at most, inside the window with its
// shadow; an error too long for it ends in an ellipsis and a note naming the menu's Copy Error.
void PixelsTest::errorTipIsAShortSurfaceOfTheWindow_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("cut");
    QTest::newRow("four lines") << QStringLiteral(
        "安装失败 (exit 1)\nnode: not found\n  at <anonymous> & more\nError: <b>exit</b>")
                                << false;
    QString huge;
    for (int line = 1; line <= 400; ++line)
        huge += QStringLiteral("    at step %1 (node:internal/modules/run_main:%2:12)\n")
                    .arg(line)
                    .arg(line * 7);
    QTest::newRow("four hundred lines") << QStringLiteral("安装失败 (exit 1)\n") + huge << true;
    QTest::newRow("one endless line")
        << QStringLiteral("卸载失败 (exit 2) ") + QString(3000, u'x') << true;
}

void PixelsTest::errorTipIsAShortSurfaceOfTheWindow()
{
    QFETCH(QString, error);
    QFETCH(bool, cut);

    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    view.controller->setErrorText(error);
    QQuickItem *line = itemIn(window, "errorLine");
    QVERIFY(line);
    QTRY_VERIFY(line->property("truncated").toBool());
    const Picture without = Picture::of(window);

    QTest::mouseMove(window, centreOf(line));
    auto *tip = window->findChild<QObject *>(QStringLiteral("errorToolTip"));
    QVERIFY(tip);
    QTRY_VERIFY(tip->property("opened").toBool());
    const Picture with = Picture::of(window);
    keep(with, QStringLiteral("error-tip-") + tagName());
    auto *surface = tip->property("background").value<QQuickItem *>();
    QVERIFY(surface);
    const QRect face = with.pixelsOf(sceneRectOf(surface));
    qInfo(
        "tip surface %d,%d %dx%d (device pixels)", face.x(), face.y(), face.width(), face.height());

    // The window's face, not a tool tip's yellow.
    const QPoint inside(face.center().x(), face.top() + with.device(2));
    QVERIFY2(difference(with.at(inside.x(), inside.y()), controlFace) <= 3,
        qPrintable(with.at(inside.x(), inside.y()).name()));
    // Rounded: its box's corners show what lies under it, where a square box has its outline.
    for (const QPoint corner :
        { face.topLeft(), face.topRight(), face.bottomLeft(), face.bottomRight() }) {
        QVERIFY2(
            difference(with.at(corner.x(), corner.y()), without.at(corner.x(), corner.y())) <= 24,
            qPrintable(QStringLiteral("corner (%1, %2) is %3 over %4")
                           .arg(corner.x())
                           .arg(corner.y())
                           .arg(with.at(corner.x(), corner.y()).name(),
                               without.at(corner.x(), corner.y()).name())));
    }

    // Inside the window, its shadow too.
    const Change drawn = changeBetween(without.image, with.image, with.image.rect());
    QVERIFY(drawn.box.top() > 0 && drawn.box.left() > 0
        && drawn.box.right() < with.image.width() - 1
        && drawn.box.bottom() < with.image.height() - 1);
    QVERIFY2(face.bottom() + with.device(2) <= drawn.box.bottom(), "the shadow under the tip");

    // Nothing is cut at its bottom: its last rows inside the outline are the face's.
    const QRect bottomRows(face.left() + with.device(8), face.bottom() - with.device(4),
        face.width() - 2 * with.device(8), with.device(3));
    const std::vector<Run> inkAtBottom = inkRuns(with, bottomRows, controlFace, 24);
    QVERIFY2(inkAtBottom.empty(), qPrintable(describeRuns(inkAtBottom)));

    // A few lines at most; cut, with an ellipsis and the note that says how to copy it all.
    auto *body = tip->findChild<QQuickItem *>(QStringLiteral("errorTipText"));
    QVERIFY(body);
    const int lines = body->property("lineCount").toInt();
    const qreal lineHeight = body->property("lineHeight").toReal();
    qInfo("tip: %d lines of %g units, %g units high", lines, lineHeight, surface->height());
    QVERIFY2(lines >= 1 && lines <= 6, qPrintable(QString::number(lines)));
    QCOMPARE(body->property("truncated").toBool(), cut);
    QVERIFY2(surface->height() <= window->height() / 3, "a few lines, not the window");
    auto *note = tip->findChild<QQuickItem *>(QStringLiteral("errorTipNote"));
    QCOMPARE(note && note->isVisible(), cut);
    if (cut) {
        QCOMPARE(lines, 6);
        QCOMPARE(note->property("text").toString(),
            QStringLiteral("右键菜单「复制错误信息」可复制全文"));
        // Drawn under the text, inside the surface.
        const QRectF noteArea = sceneRectOf(note);
        const QRectF bodyArea = sceneRectOf(body);
        QVERIFY(noteArea.top() >= bodyArea.top() + lines * lineHeight - 0.5);
        QVERIFY(sceneRectOf(surface).contains(noteArea));
    }
}

// Each card's outline, stroked centred on its edge, comes out alike on all four sides: the same
// pixels, as deep into the card as out of it.
void PixelsTest::cardOutlineIsEvenOnEverySide_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qreal>("width");
    QTest::newRow("switch card, on") << QStringLiteral("switchCard") << true << 1.5;
    QTest::newRow("switch card, off") << QStringLiteral("switchCard") << false << 1.5;
    QTest::newRow("presets card") << QStringLiteral("presetsCard") << false << 1.0;
}

void PixelsTest::cardOutlineIsEvenOnEverySide()
{
    QFETCH(QString, card);
    QFETCH(bool, enabled);
    QFETCH(qreal, width);

    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    view.controller->setIsEnabled(enabled);
    QQuickItem *item = itemIn(view.window.get(), qPrintable(card));
    QVERIFY(item);
    const Picture picture = Picture::of(view.window.get());
    const QRectF edge = sceneRectOf(item);
    // Its top left and bottom right corners, close up.
    keep({ { picture, picture.pixelsOf(QRectF(edge.topLeft() - QPointF(4, 4), QSizeF(24, 24))) },
             { picture,
                 picture.pixelsOf(QRectF(edge.bottomRight() - QPointF(20, 20), QSizeF(24, 24))) } },
        QStringLiteral("outline-") + tagName());
    const qreal r = picture.ratio;

    // Each side at its middle, from outside the card inwards: each pixel's difference from what
    // it would show without the outline (the paper outside the edge, the card inside).
    const int reach = qCeil(3 * r);
    struct Side
    {
        const char *name;
        QPoint start; // the first pixel inside the edge
        QPoint inwards;
    };
    const QPointF middle = edge.center() * r;
    const Side sides[] = {
        { "left", QPoint(qRound(edge.left() * r), int(middle.y())), QPoint(1, 0) },
        { "top", QPoint(int(middle.x()), qRound(edge.top() * r)), QPoint(0, 1) },
        { "right", QPoint(qRound(edge.right() * r) - 1, int(middle.y())), QPoint(-1, 0) },
        { "bottom", QPoint(int(middle.x()), qRound(edge.bottom() * r) - 1), QPoint(0, -1) },
    };
    std::vector<std::vector<int>> profiles;
    QStringList report;
    for (const Side &side : sides) {
        std::vector<int> profile;
        qreal inkSum = 0;
        qreal moment = 0;
        for (int step = -reach; step < reach; ++step) {
            const QPoint at = side.start + step * side.inwards;
            QVERIFY(picture.holds(at.x(), at.y()));
            const int ink = difference(picture.at(at.x(), at.y()), step < 0 ? warmPaper : cardBg);
            profile.push_back(ink);
            inkSum += ink;
            moment += ink * (step + 0.5);
        }
        const auto thickness
            = std::count_if(profile.begin(), profile.end(), [](int ink) { return ink > 6; });
        QStringList inks;
        for (const int ink : profile)
            inks.append(QString::number(ink));
        report.append(QStringLiteral("%1: %2 px [%3], middle %4")
                          .arg(QLatin1String(side.name))
                          .arg(thickness)
                          .arg(inks.join(u' '))
                          .arg(inkSum > 0 ? moment / inkSum : 0, 0, 'f', 2));
        // Centred on the edge: the outline's middle within a tenth of a device pixel of it.
        QVERIFY2(inkSum > 0, side.name);
        QVERIFY2(qAbs(moment / inkSum) <= 0.1, qPrintable(report.join(u'\n')));
        // As wide as the stroke, spread over the pixels it touches.
        QVERIFY2(thickness >= qCeil(width * r) && thickness <= qCeil(width * r) + 1,
            qPrintable(report.join(u'\n')));
        profiles.push_back(profile);
    }
    qInfo().noquote() << report.join(QStringLiteral("; "));
    for (const auto &profile : profiles) {
        for (size_t at = 0; at < profile.size(); ++at)
            QVERIFY2(qAbs(profile[at] - profiles.front()[at]) <= 3, qPrintable(report.join(u'\n')));
    }
}

// A picker's up and down chevrons are two marks with a clear gap between them, each drawn alike
// on both sides of its middle: an up chevron, widest at its foot, over a down chevron, widest at
// its top.
void PixelsTest::chevronsAreTwoSeparateMarks()
{
    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickItem *picker = itemIn(view.window.get(), "dayPicker");
    QVERIFY(picker);
    auto *indicator = picker->property("indicator").value<QQuickItem *>();
    QVERIFY(indicator);
    const Picture picture = Picture::of(view.window.get());
    const QRectF marks = sceneRectOf(indicator);
    const QRect area = picture.pixelsOf(marks.adjusted(-2, -2, 2, 2));
    keep({ { picture, picture.pixelsOf(marks.adjusted(-6, -6, 6, 6)) } },
        QStringLiteral("chevrons"));
    const std::vector<Run> runs = inkRuns(picture, area, controlFace, 16);
    qInfo().noquote() << "chevron rows:" << describeRuns(runs) << "in" << area.top() << "to"
                      << area.bottom();
    QCOMPARE(int(runs.size()), 2);
    // Two units clear between them.
    const int gap = runs[1].first - runs[0].last - 1;
    QVERIFY2(gap >= picture.device(2), qPrintable(QString::number(gap)));
    const auto widthAt
        = [&](int y) { return inkWidth(picture, y, area.left(), area.right(), controlFace, 16); };
    QVERIFY(widthAt(runs[0].first) < widthAt(runs[0].last));
    QVERIFY(widthAt(runs[1].first) > widthAt(runs[1].last));
    // Mirror images of themselves about the marks' middle.
    const qreal middle = marks.center().x() * picture.ratio;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x < middle; ++x) {
            const int mirror = int(2 * middle) - x - 1;
            const int left = difference(picture.at(x, y), controlFace);
            const int right = difference(picture.at(mirror, y), controlFace);
            QVERIFY2(qAbs(left - right) <= 24,
                qPrintable(QStringLiteral("row %1: %2 at %3, %4 at %5")
                               .arg(y)
                               .arg(left)
                               .arg(x)
                               .arg(right)
                               .arg(mirror)));
        }
    }
}

// The keyboard's focus ring of a picker whose list is open shows nowhere beside the list.
void PixelsTest::focusRingStaysWithinTheOpenList()
{
    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QQuickItem *picker = itemIn(window, "dayPicker");
    QVERIFY(picker);
    picker->forceActiveFocus(Qt::TabFocusReason);
    QTRY_VERIFY(picker->property("visualFocus").toBool());
    QTest::keyClick(window, Qt::Key_Space);
    auto *popup = picker->property("popup").value<QObject *>();
    QVERIFY(popup);
    QTRY_VERIFY(popup->property("opened").toBool());
    auto *list = popup->property("background").value<QQuickItem *>();
    QVERIFY(list);
    const Picture picture = Picture::of(window);
    keep({ { picture, picture.pixelsOf(sceneRectOf(list).adjusted(-8, -8, 8, 8)) } },
        QStringLiteral("focused-picker-open"));

    // Beside the list, level with the picker, as far as the ring would reach past it.
    const QRectF listArea = sceneRectOf(list);
    const QRectF pickerArea = sceneRectOf(picker);
    const QRectF besides[] = {
        QRectF(listArea.right(), pickerArea.top() - 4, 4, pickerArea.height() + 8),
        QRectF(listArea.left() - 4, pickerArea.top() - 4, 4, pickerArea.height() + 8),
    };
    int warm = 0;
    for (const QRectF &beside : besides) {
        const QRect pixels = picture.pixelsOf(beside);
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                warm += isWarm(picture.at(x, y)) ? 1 : 0;
        }
    }
    qInfo("warm pixels beside the open list: %d", warm);
    QCOMPARE(warm, 0);
}

// The switch, a picker and the fonts link each look different under the pointer, and different
// again while pressed.
void PixelsTest::controlsAnswerHoverAndPress_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("switch") << QStringLiteral("enableSwitch");
    QTest::newRow("picker") << QStringLiteral("dayPicker");
    QTest::newRow("fonts link") << QStringLiteral("fontsLink");
}

void PixelsTest::controlsAnswerHoverAndPress()
{
    QFETCH(QString, control);

    OpenedUrls opened;
    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QQuickItem *item = itemIn(window, qPrintable(control));
    QVERIFY(item);
    // The control as drawn: a scaled switch draws its track past its box.
    QQuickItem *drawn = control == QStringLiteral("enableSwitch")
        ? item->property("indicator").value<QQuickItem *>()
        : item;
    QVERIFY(drawn);
    const QPoint centre = centreOf(drawn);

    const Picture rest = Picture::of(window);
    const QRect area = rest.pixelsOf(sceneRectOf(drawn).adjusted(-6, -6, 6, 6));
    QTest::mouseMove(window, centre);
    const Picture hovered = Picture::of(window);
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    const Picture pressed = Picture::of(window);
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
    // At rest, under the pointer and pressed, side by side.
    keep({ { rest, area }, { hovered, area }, { pressed, area } },
        QStringLiteral("states-") + control);

    const Change byHover = changeBetween(rest.image, hovered.image, area);
    const Change byPress = changeBetween(hovered.image, pressed.image, area);
    qInfo("%s: %d pixels change under the pointer, %d more when pressed", qPrintable(control),
        byHover.count, byPress.count);
    const int least = qRound(20 * rest.ratio * rest.ratio);
    QVERIFY2(byHover.count >= least, qPrintable(QString::number(byHover.count)));
    QVERIFY2(byPress.count >= least, qPrintable(QString::number(byPress.count)));
}

// The switch's knob casts a soft shadow on its track, below it: the track under the knob is
// darker than the same place on the track's other half.
void PixelsTest::knobCastsAShadow_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void PixelsTest::knobCastsAShadow()
{
    QFETCH(bool, enabled);

    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    view.controller->setIsEnabled(enabled);
    QQuickItem *knob = itemIn(view.window.get(), "switchKnob");
    QQuickItem *track = itemIn(view.window.get(), "switchTrack");
    QVERIFY(knob);
    QVERIFY(track);
    const Picture picture = Picture::of(view.window.get());
    const QRectF knobArea = sceneRectOf(knob);
    const QRectF trackArea = sceneRectOf(track);
    // Just under the knob, between it and the track's edge, and the mirror image of that place.
    const qreal below = (knobArea.bottom() + trackArea.bottom()) / 2;
    const QPointF under(knobArea.center().x(), below);
    const QPointF mirrored(trackArea.left() + trackArea.right() - under.x(), below);
    const QColor shaded = picture.at(picture.device(under.x()), int(below * picture.ratio));
    const QColor plain = picture.at(picture.device(mirrored.x()), int(below * picture.ratio));
    qInfo("under the knob %s, the track beside it %s", qPrintable(shaded.name()),
        qPrintable(plain.name()));
    QVERIFY2(plain.lightness() - shaded.lightness() >= 6,
        qPrintable(shaded.name() + QStringLiteral(" under the knob, ") + plain.name()));
}

// The context menu's rows are the pickers' lists' rows: as tall, their text as large and as far
// in from the surface's edge, and the menu's separator in the divider's tone.
void PixelsTest::menuRowsLookLikeTheListsRows()
{
    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();

    // A row of the day picker's list.
    QQuickItem *picker = itemIn(window, "dayPicker");
    QVERIFY(picker);
    auto *popup = picker->property("popup").value<QObject *>();
    QVERIFY(popup);
    QMetaObject::invokeMethod(popup, "open");
    QTRY_VERIFY(popup->property("opened").toBool());
    auto *listSurface = popup->property("background").value<QQuickItem *>();
    QVERIFY(listSurface);
    auto *list = popup->property("contentItem").value<QQuickItem *>();
    QVERIFY(list);
    QQuickItem *optionRow = nullptr;
    QTRY_VERIFY(QMetaObject::invokeMethod(
                    list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, optionRow), Q_ARG(int, 0))
        && optionRow);
    auto *option = optionRow->findChild<QQuickItem *>(QStringLiteral("optionText"));
    QVERIFY(option);
    const qreal rowHeight = optionRow->height();
    const QFont optionFont = option->property("font").value<QFont>();
    // Where a row's content starts: the list's check column, then its text.
    auto *optionContent = optionRow->property("contentItem").value<QQuickItem *>();
    QVERIFY(optionContent);
    const qreal listTextInset = optionContent->mapToItem(listSurface, QPointF(0, 0)).x();
    QMetaObject::invokeMethod(popup, "close");
    QTRY_VERIFY(!popup->property("visible").toBool());

    // The menu, with an error to copy: every row and both separators.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvella/WindowMenu.qml")));
    QObject *menu
        = component.createWithInitialProperties({ { QStringLiteral("errorText"), fiveLineError } });
    QVERIFY2(menu, qPrintable(component.errorString()));
    openMenu(menu, window, QPointF(20, 20));
    QTRY_VERIFY(menu->property("opened").toBool());
    auto *menuSurface = menu->property("background").value<QQuickItem *>();
    QVERIFY(menuSurface);
    const Picture picture = Picture::of(window);
    keep(picture, QStringLiteral("menu-rows"));

    QStringList rows;
    std::vector<QQuickItem *> separators;
    for (int at = 0; at < menu->property("count").toInt(); ++at) {
        QQuickItem *entry = nullptr;
        QMetaObject::invokeMethod(
            menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, at));
        QVERIFY(entry);
        if (!entry->isVisible())
            continue;
        if (entry->inherits("QQuickMenuSeparator")) {
            separators.push_back(entry);
            continue;
        }
        const QString name = entry->objectName();
        auto *content = entry->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        QQuickItem *text = nullptr;
        for (QQuickItem *child : content->childItems()) {
            if (child->property("text").toString() == entry->property("text").toString())
                text = child;
        }
        QVERIFY2(text, qPrintable(name));
        const QFont font = text->property("font").value<QFont>();
        const qreal inset = content->mapToItem(menuSurface, QPointF(0, 0)).x();
        rows.append(QStringLiteral("%1: %2 units high, text %3 pt, %4 units in")
                        .arg(name)
                        .arg(entry->height())
                        .arg(font.pointSizeF())
                        .arg(inset));
        QCOMPARE(entry->height(), rowHeight);
        QCOMPARE(font.pointSizeF(), optionFont.pointSizeF());
        QCOMPARE(font.family(), optionFont.family());
        QCOMPARE(inset, listTextInset);
    }
    qInfo().noquote() << "list row:" << rowHeight << "units high, text" << optionFont.pointSizeF()
                      << "pt," << listTextInset << "units in; menu"
                      << rows.join(QStringLiteral("; "));

    // The separators in the divider's tone, drawn on the menu's face as the divider is on the card.
    QQuickItem *divider = itemIn(window, "divider");
    QVERIFY(divider);
    const auto lineColour = [&](QQuickItem *separator) {
        auto *line = separator->property("contentItem").value<QQuickItem *>();
        const QRect pixels = picture.pixelsOf(sceneRectOf(line ? line : separator));
        return picture.at(pixels.center().x(), pixels.top());
    };
    const QColor dividerTone = lineColour(divider);
    QCOMPARE(int(separators.size()), 2);
    for (QQuickItem *separator : separators) {
        const QColor tone = lineColour(separator);
        qInfo("menu separator %s, divider %s", qPrintable(tone.name()),
            qPrintable(dividerTone.name()));
        QVERIFY2(difference(tone, dividerTone) <= 4,
            qPrintable(tone.name() + QStringLiteral(" against ") + dividerTone.name()));
    }
    QMetaObject::invokeMethod(menu, "close");
    QTRY_VERIFY(!menu->property("visible").toBool());
    delete menu;
}

// The menu's highlight marks the row under the pointer, or the one the arrow keys reached: it
// goes with the pointer when the pointer leaves the menu.
void PixelsTest::menuHighlightFollowsThePointer_data()
{
    QTest::addColumn<QString>("moveTo");
    QTest::addColumn<QString>("lit");
    QTest::newRow("onto the next row")
        << QStringLiteral("closeItem") << QStringLiteral("closeItem");
    QTest::newRow("out of the menu") << QString() << QString();
}

void PixelsTest::menuHighlightFollowsThePointer()
{
    QFETCH(QString, moveTo);
    QFETCH(QString, lit);

    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvella/WindowMenu.qml")));
    QObject *menu = component.create();
    QVERIFY2(menu, qPrintable(component.errorString()));
    openMenu(menu, window, QPointF(40, 40));
    QTRY_VERIFY(menu->property("opened").toBool());
    const char *names[] = { "newWindowItem", "closeItem", "quitItem" };
    std::vector<QQuickItem *> commands;
    for (const char *name : names) {
        commands.push_back(menu->findChild<QQuickItem *>(QLatin1String(name)));
        QVERIFY2(commands.back(), name);
    }

    QTest::mouseMove(window, centreOf(commands[0]));
    QTRY_VERIFY(commands[0]->property("highlighted").toBool());
    QTest::mouseMove(window,
        moveTo.isEmpty() ? QPoint(window->width() - 10, window->height() - 10)
                         : centreOf(menu->findChild<QQuickItem *>(moveTo)));
    const Picture picture = Picture::of(window);
    for (QQuickItem *command : commands) {
        const QRect row = picture.pixelsOf(sceneRectOf(command));
        const QColor face = picture.at(row.right() - picture.device(3), row.center().y());
        const bool shown = isLit(face);
        QVERIFY2(shown == (command->objectName() == lit),
            qPrintable(command->objectName() + QStringLiteral(" is ") + face.name()));
        QCOMPARE(command->property("highlighted").toBool(), command->objectName() == lit);
    }
    delete menu;
}

// The context menu opens inside the window with its whole shadow: at the pointer, or opened from
// the keyboard, next to the control with the keyboard's focus, or with none near the top of the
// window's content, clear of the footer.
void PixelsTest::menuOpensInsideTheWindow_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QPoint>("pointer");
    const QPoint fromKeyboard(-1, -1);
    QTest::newRow("pointer, top left") << QString() << QPoint(2, 2);
    QTest::newRow("pointer, bottom right") << QString() << QPoint(357, 387);
    QTest::newRow("pointer, bottom left") << QString() << QPoint(2, 387);
    QTest::newRow("keyboard, nothing focused") << QString() << fromKeyboard;
    QTest::newRow("keyboard, switch") << QStringLiteral("enableSwitch") << fromKeyboard;
    QTest::newRow("keyboard, night picker") << QStringLiteral("nightPicker") << fromKeyboard;
    QTest::newRow("keyboard, fonts link") << QStringLiteral("fontsLink") << fromKeyboard;
}

void PixelsTest::menuOpensInsideTheWindow()
{
    QFETCH(QString, focused);
    QFETCH(QPoint, pointer);

    QQmlEngine engine;
    AppShell shell(&engine);
    const Waits::SettleBackgroundWork settle(30000);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::mouseMove(window, QPoint(4, 4));
    QQuickItem *control = focused.isEmpty() ? nullptr : itemIn(window, qPrintable(focused));
    if (!focused.isEmpty()) {
        QVERIFY(control);
        QVERIFY(control->isVisible());
        control->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasActiveFocus());
    }
    const Picture closed = Picture::of(window);

    if (pointer.x() >= 0) {
        // The menu opens where the platform says the pointer is.
        QCursor::setPos(window->mapToGlobal(pointer));
        QTest::mouseClick(window, Qt::RightButton, {}, pointer);
    } else
        QTest::keyClick(window, Qt::Key_Menu);
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());
    auto *surface = menu->property("background").value<QQuickItem *>();
    QVERIFY(surface);
    const Picture open = Picture::of(window);
    keep(open, QStringLiteral("menu-") + tagName());
    const QRectF menuArea = sceneRectOf(surface);
    qInfo("menu at %g,%g %gx%g units", menuArea.x(), menuArea.y(), menuArea.width(),
        menuArea.height());

    // Inside the window, with its whole shadow: at the middle of each side, the shadow's last
    // unit (a unit closer above) is drawn, inside the window.
    const struct
    {
        const char *side;
        QPointF at;
    } shadows[] = {
        { "left", QPointF(menuArea.left() - 2.5, menuArea.center().y()) },
        { "right", QPointF(menuArea.right() + 2.5, menuArea.center().y()) },
        { "top", QPointF(menuArea.center().x(), menuArea.top() - 1.5) },
        { "bottom", QPointF(menuArea.center().x(), menuArea.bottom() + 2.5) },
    };
    for (const auto &shadow : shadows) {
        const QPoint pixel(qFloor(shadow.at.x() * open.ratio), qFloor(shadow.at.y() * open.ratio));
        QVERIFY2(open.holds(pixel.x(), pixel.y()) && QRectF(0, 0, 360, 390).contains(shadow.at),
            shadow.side);
        QVERIFY2(difference(open.at(pixel.x(), pixel.y()), closed.at(pixel.x(), pixel.y())) > 3,
            qPrintable(QLatin1String(shadow.side) + QStringLiteral(" shadow at ")
                + open.at(pixel.x(), pixel.y()).name()));
    }

    if (pointer.x() >= 0)
        return;
    QQuickItem *footer = itemIn(window, "footer");
    QVERIFY(footer);
    if (control) {
        // Next to the control, above or below it, beside none of it.
        const QRectF controlArea = sceneRectOf(control);
        QVERIFY(!menuArea.intersects(controlArea));
        const qreal gap = menuArea.top() >= controlArea.bottom()
            ? menuArea.top() - controlArea.bottom()
            : controlArea.top() - menuArea.bottom();
        QVERIFY2(gap >= 0 && gap <= 8, qPrintable(QString::number(gap)));
        QVERIFY(menuArea.left() < controlArea.right() && menuArea.right() > controlArea.left());
    } else {
        // Near the top left of the content, clear of the footer.
        QVERIFY2(menuArea.left() <= 40 && menuArea.top() <= 40,
            qPrintable(QStringLiteral("%1, %2").arg(menuArea.left()).arg(menuArea.top())));
        QVERIFY(!menuArea.intersects(sceneRectOf(footer)));
    }
}

// Opened from the keyboard, the menu starts on its first row, highlighted: Copy Error while an
// error shows, New Window otherwise.
void PixelsTest::keyboardMenuStartsOnItsFirstRow_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("first");
    QTest::newRow("with an error") << fiveLineError << QStringLiteral("copyErrorItem");
    QTest::newRow("without") << QString() << QStringLiteral("newWindowItem");
}

void PixelsTest::keyboardMenuStartsOnItsFirstRow()
{
    QFETCH(QString, error);
    QFETCH(QString, first);

    // Declared first: the window, whose view will hold it, goes before it.
    TestController controller;
    QQmlEngine engine;
    AppShell shell(&engine);
    const Waits::SettleBackgroundWork settle(30000);
    QQuickWindow *window = shell.openWindow();
    QVERIFY(window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QQuickItem *view = itemIn(window, "sections");
    while (view && !view->property("controller").isValid())
        view = view->parentItem();
    QVERIFY(view);
    QVERIFY(view->setProperty(
        "controller", QVariant::fromValue(static_cast<PatchController *>(&controller))));
    controller.setErrorText(error);
    QTest::mouseMove(window, QPoint(4, 4));

    QTest::keyClick(window, Qt::Key_Menu);
    QObject *menu = nullptr;
    QTRY_VERIFY((menu = window->findChild<QObject *>(QStringLiteral("contextMenu")))
        && menu->property("opened").toBool());
    auto *row = menu->findChild<QQuickItem *>(first);
    QVERIFY(row);
    QTRY_VERIFY(row->property("highlighted").toBool());
    QQuickItem *current = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, current),
        Q_ARG(int, menu->property("currentIndex").toInt()));
    QCOMPARE(current, row);
    const Picture picture = Picture::of(window);
    const QRect pixels = picture.pixelsOf(sceneRectOf(row));
    QVERIFY(isLit(picture.at(pixels.right() - picture.device(3), pixels.center().y())));

    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!menu->property("visible").toBool());
}

// An error takes its room from the flexible space above the footer: the footer stays where it
// is, 20 units over the window's bottom edge. Where the sections need more than the frame's
// padded height, the header gives way, and stays whole.
void PixelsTest::errorLeavesTheFooterInPlace_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("fits");
    QTest::newRow("one-line error") << oneLineStatus << oneLineError << true;
    QTest::newRow("five-line error") << oneLineStatus << fiveLineError << true;
    QTest::newRow("two-line warning, one-line error") << twoLineStatus << oneLineError << false;
    QTest::newRow("three-line warning, five-line error")
        << threeLineStatus << fiveLineError << false;
}

void PixelsTest::errorLeavesTheFooterInPlace()
{
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(bool, fits);

    QQmlEngine engine;
    const ViewUnderTest view = openView(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QQuickItem *header = itemIn(window, "header");
    QQuickItem *footer = itemIn(window, "footer");
    QQuickItem *title = itemIn(window, "title");
    QQuickItem *presets = itemIn(window, "presetsCard");
    QQuickItem *line = itemIn(window, "errorLine");
    QVERIFY(header && footer && title && presets && line);

    // The rows of a section's ink, across the window's width.
    const auto rowsOf = [](const Picture &picture, QQuickItem *section) {
        const QRectF area = sceneRectOf(section).adjusted(0, -6, 0, 6);
        return inkRuns(picture,
            picture.pixelsOf(QRectF(0, area.top(), 360, area.height()))
                .intersected(picture.image.rect()),
            warmPaper, 12);
    };
    const Picture rest = Picture::of(window);
    const std::vector<Run> footerAtRest = rowsOf(rest, footer);
    const std::vector<Run> headerAtRest = rowsOf(rest, header);
    const qreal titleAtRest = sceneRectOf(title).top();
    const qreal footerTopAtRest = sceneRectOf(footer).top();

    view.controller->setStatusMessage(status);
    view.controller->setErrorText(error);
    QTRY_VERIFY(line->isVisible());
    const Picture shown = Picture::of(window);
    keep(shown, QStringLiteral("error-layout-") + tagName());
    const std::vector<Run> footerShown = rowsOf(shown, footer);
    const std::vector<Run> headerShown = rowsOf(shown, header);
    qInfo("title at %g units, then %g; footer at %g, then %g (bottom %g)", titleAtRest,
        sceneRectOf(title).top(), footerTopAtRest, sceneRectOf(footer).top(),
        sceneRectOf(footer).bottom());
    qInfo().noquote() << "footer ink" << describeRuns(footerAtRest) << "then"
                      << describeRuns(footerShown) << "; header ink" << describeRuns(headerAtRest)
                      << "then" << describeRuns(headerShown);

    // The footer's ink, row for row, where it was.
    QVERIFY(!footerAtRest.empty());
    QCOMPARE(footerShown.front().first, footerAtRest.front().first);
    QCOMPARE(footerShown.back().last, footerAtRest.back().last);
    QCOMPARE(sceneRectOf(footer).bottom(), 370.0);
    // The header where it was, or moved up and whole.
    QVERIFY(!headerShown.empty());
    if (fits) {
        QCOMPARE(headerShown.front().first, headerAtRest.front().first);
    } else {
        QVERIFY(headerShown.front().first < headerAtRest.front().first);
        QVERIFY(headerShown.front().first > 0);
    }
    // The error line's ink between the presets card and the footer, a section spacing from each.
    const QRect between = shown.pixelsOf(QRectF(0, sceneRectOf(presets).bottom() + 1, 360,
        sceneRectOf(footer).top() - sceneRectOf(presets).bottom() - 2));
    const std::vector<Run> errorInk = inkRuns(shown, between, warmPaper, 12);
    qInfo().noquote() << "error ink" << describeRuns(errorInk) << "between" << between.top()
                      << "and" << between.bottom();
    QVERIFY(!errorInk.empty());
    QVERIFY(errorInk.front().first - between.top() >= shown.device(18) - shown.device(2));
    QVERIFY(between.bottom() - errorInk.back().last >= shown.device(18) - shown.device(2));
}

int main(int argc, char *argv[])
{
    // Every controller reads the patch home under $HOME: point it at a throwaway directory
    // before anything starts.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    // The controls answer the pointer as on a desktop, where the platform asks for hover effects;
    // the offscreen platform does not.
    qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");

    AppShell::useControlsStyle();
    AppShell::useLocaleIndependentShaping();
    QGuiApplication app(argc, argv);
    PixelsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pixels.moc"
