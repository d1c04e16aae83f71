// SPDX-License-Identifier: MIT
// Every text of the window draws the Simplified Chinese forms, from one family with its own Latin
// letters, in the weights the design names, whatever the locale. The test runs once per locale
// (CORVELLA_TEST_LOCALE, C.UTF-8 when unset): Qt's text shaping asks the fonts for the forms of
// the locale's language, and the CJK faces carry the Japanese, Korean and Traditional forms of
// the characters the languages share.
#include "AppShell.h"
#include "ViewUnderTest.h"

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickItem>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <clocale>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_TestSupportPlugin)

namespace {

#ifdef Q_OS_MACOS
const QString simplifiedFamily = QStringLiteral("PingFang SC");
const QString japaneseFamily = QStringLiteral("Hiragino Sans");
#else
const QString simplifiedFamily = QStringLiteral("Noto Sans CJK SC");
const QString japaneseFamily = QStringLiteral("Noto Sans CJK JP");
#endif

// Characters of the window whose Simplified and Japanese (or Korean, or Traditional) forms
// differ: the top stroke of 启 is a dot in the one and a bar in the other.
const QString telltales = QStringLiteral("启化关对比夜运载推");

const QChar middleDot(0x00B7);

// The locale the test runs in, set before the application starts.
QByteArray testLocale;

struct ShownText
{
    QString name;
    QString text;
    QFont font;
};

// Every item under `item` with a text and a font: the view's texts, the pickers' fields and the
// options of an open picker's list.
void collectTexts(QQuickItem *item, QList<ShownText> &texts)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        const QVariant text = child->property("text");
        const QVariant font = child->property("font");
        if (text.typeId() == QMetaType::QString && font.typeId() == QMetaType::QFont
            && !text.toString().isEmpty())
            texts.append({ child->objectName(), text.toString(), font.value<QFont>() });
        collectTexts(child, texts);
    }
}

// A text on one line, laid out as a text item lays it out: with its font as it is, not resolved
// against an application font, and with the font's design metrics (Qt Quick's own rendering).
struct OneLine
{
    OneLine(const QString &text, const QFont &font)
        : layout(text, font)
    {
        QTextOption option;
        option.setUseDesignMetrics(true);
        layout.setTextOption(option);
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
    }

    // How far the character at `at` moves the next one along.
    [[nodiscard]] qreal advanceAt(int at) const
    {
        return line.cursorToX(at + 1) - line.cursorToX(at);
    }

    QTextLayout layout;
    QTextLine line;
};

QFont withFamily(QFont font, const QString &family)
{
    font.setFamilies({ family });
    return font;
}

} // namespace

class TypefaceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTextIsSimplifiedChinese();
    void middleDotIsProportional_data();
    void middleDotIsProportional();
    void processKeepsItsLocale();
};

void TypefaceTest::initTestCase()
{
    // A locale that is not installed leaves the process in the C locale: the test would not be
    // testing what it says.
    const char *inEffect = std::setlocale(LC_CTYPE, nullptr);
    QVERIFY2(inEffect && testLocale == inEffect,
        qPrintable(QString::fromLatin1(testLocale)
            + QStringLiteral(" is not installed (localedef -i <name> -f UTF-8 <name>.UTF-8)")));
    QVERIFY2(QFontDatabase::hasFamily(simplifiedFamily),
        qPrintable(simplifiedFamily + QStringLiteral(" is not installed")));
}

void TypefaceTest::everyTextIsSimplifiedChinese()
{
    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view.controller->setErrorText(QStringLiteral("安装失败 (exit 1)\nnode: not found"));
    // "字体已就绪" is made once the fonts are there.
    view.controller->setHasFonts(true);

    // The day picker's list, open, holds its options.
    auto *dayPicker = window->findChild<QQuickItem *>(QStringLiteral("dayPicker"));
    QVERIFY(dayPicker);
    auto *popup = dayPicker->property("popup").value<QObject *>();
    QVERIFY(popup);
    QMetaObject::invokeMethod(popup, "open");
    QTRY_VERIFY(popup->property("opened").toBool());

    // The list makes its options as it is first shown.
    QList<ShownText> texts;
    QStringList shown;
    const auto look = [&] {
        texts.clear();
        shown.clear();
        collectTexts(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                         : window->contentItem(),
            texts);
        for (const ShownText &text : std::as_const(texts))
            shown.append(text.text);
        return shown.contains(QStringLiteral("复古羊皮纸"));
    };
    QTRY_VERIFY(look());
    for (const QString &expected :
        { QStringLiteral("Corvella"), QStringLiteral("开启汉化"), QStringLiteral("白天主题"),
            QStringLiteral("Antigravity 未运行"), QStringLiteral("字体已就绪"),
            QStringLiteral("复古羊皮纸"), QStringLiteral("已关闭 · 原版英文界面") })
        QVERIFY2(shown.contains(expected), qPrintable(expected + QStringLiteral(" is looked at")));

    // The faces can tell the forms apart: the Japanese face's own glyphs for the characters are
    // not the Simplified face's.
    const QFont probe = withFamily(QFont(), simplifiedFamily);
    QVERIFY(QRawFont::fromFont(withFamily(probe, japaneseFamily)).glyphIndexesForString(telltales)
        != QRawFont::fromFont(probe).glyphIndexesForString(telltales));

    for (const ShownText &text : std::as_const(texts)) {
        // The status symbol is the colour emoji font's, on purpose.
        if (text.name == QLatin1String("messageSymbol"))
            continue;
        const QString where = text.name + QStringLiteral(" \"") + text.text + u'"';
        // Its own characters, and those it would draw in another form if it could.
        const QString sample = QString(text.text).replace(u'\n', u' ') + telltales;
        const OneLine drawn(sample, text.font);
        for (int at = 0; at < sample.size(); ++at) {
            const QChar character = sample.at(at);
            // The separator's dot has a face of its own.
            if (character.isSpace() || character == middleDot)
                continue;
            const QList<QGlyphRun> runs = drawn.layout.glyphRuns(at, 1);
            QVERIFY2(runs.size() == 1 && runs.first().glyphIndexes().size() == 1,
                qPrintable(where + QStringLiteral(": one glyph for ") + character));
            const QRawFont face = runs.first().rawFont();
            const QString what = where + QStringLiteral(": ") + character;

            // From the Simplified Chinese family, Latin letters and digits too.
            QVERIFY2(face.familyName() == simplifiedFamily,
                qPrintable(what + QStringLiteral(" is drawn in ") + face.familyName()));

            // A real face of the weight asked for, or the nearest one the family has: medium
            // from a medium face, never from the regular one.
            const int asked = text.font.weight();
            const int weight = QFontDatabase::weight(face.familyName(), face.styleName());
            if (asked <= QFont::Normal) {
                QVERIFY2(weight == QFont::Normal, qPrintable(what + u' ' + face.styleName()));
            } else {
                QVERIFY2(weight > QFont::Normal && qAbs(weight - asked) <= 100,
                    qPrintable(what + QStringLiteral(" asks for weight ") + QString::number(asked)
                        + QStringLiteral(" and gets ") + face.styleName()));
            }

            // The face's own glyph for the character, its Simplified form: not one that the
            // locale's language put in its place.
            if (character.script() == QChar::Script_Han) {
                QVERIFY2(runs.first().glyphIndexes().first()
                        == face.glyphIndexesForString(QString(character)).value(0),
                    qPrintable(what + QStringLiteral(" is drawn in another form")));
            }
        }
    }
}

// The separator " · " reads as a separator, not as a hole: its dot is as wide as the family's
// proportional Latin middle dot, not as wide as a Chinese character.
void TypefaceTest::middleDotIsProportional_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("status");

    const QString off = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");
    QTest::newRow("subtitle") << QStringLiteral("subtitle") << false << off;
    QTest::newRow("on") << QStringLiteral("onOffLine") << true << off;
    QTest::newRow("off") << QStringLiteral("onOffLine") << false << off;
    QTest::newRow("status") << QStringLiteral("messageBody") << false << off;
    QTest::newRow("status waiting")
        << QStringLiteral("messageBody") << true
        << QStringLiteral("已开启 · 等待 Antigravity 启动（启动后自动汉化）");
}

void TypefaceTest::middleDotIsProportional()
{
    QFETCH(QString, item);
    QFETCH(bool, enabled);
    QFETCH(QString, status);

    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine);
    QVERIFY(view.window);
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    view.controller->setIsEnabled(enabled);
    view.controller->setStatusMessage(status);

    auto *textItem = view.window->findChild<QQuickItem *>(item);
    QVERIFY(textItem);
    const QString text = textItem->property("text").toString();
    const qsizetype dot = text.indexOf(middleDot);
    QVERIFY2(dot > 0, qPrintable(text));

    // Qt Quick draws a text's font at the nearest half point.
    auto font = textItem->property("font").value<QFont>();
    font.setPointSizeF(qRound(font.pointSizeF() * 2) / 2.0);
    const OneLine drawn(text, font);
    // The item lays the text out as the test does.
    QVERIFY2(qAbs(textItem->implicitWidth() - drawn.line.naturalTextWidth()) < 1,
        qPrintable(QString::number(textItem->implicitWidth()) + QStringLiteral(" wide, not ")
            + QString::number(drawn.line.naturalTextWidth())));

    // The proportional dot, as the family's Japanese face maps the character.
    const QRawFont latin = QRawFont::fromFont(withFamily(font, japaneseFamily));
    const QList<quint32> latinDot = latin.glyphIndexesForString(QString(middleDot));
    QVERIFY(!latinDot.isEmpty());
    const qreal proportional = latin.advancesForGlyphIndexes(latinDot).value(0).x();
    const auto firstChinese = std::find_if(text.cbegin(), text.cend(),
        [](QChar character) { return character.script() == QChar::Script_Han; });
    QVERIFY(firstChinese != text.cend());
    const qreal chinese = drawn.advanceAt(int(firstChinese - text.cbegin()));
    QVERIFY2(proportional > 0 && proportional < 0.75 * chinese,
        "a proportional dot is narrower than a Chinese character");

    for (qsizetype at = dot; at >= 0; at = text.indexOf(middleDot, at + 1)) {
        const qreal advance = drawn.advanceAt(int(at));
        QVERIFY2(qAbs(advance - proportional) < 0.5,
            qPrintable(QStringLiteral("the dot is %1 px wide, a proportional one %2 px and a "
                                      "Chinese character %3 px")
                           .arg(advance)
                           .arg(proportional)
                           .arg(chinese)));
    }
}

// Only the forms of the characters are taken out of the locale's hands: the process keeps its
// locale, for number formats and file names, and hands it on to what it starts.
void TypefaceTest::processKeepsItsLocale()
{
    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine);
    QVERIFY(view.window);
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));

    for (const int category : { LC_CTYPE, LC_NUMERIC, LC_COLLATE, LC_MESSAGES })
        QCOMPARE(QByteArray(std::setlocale(category, nullptr)), testLocale);
    QCOMPARE(qgetenv("LC_ALL"), testLocale);
    QCOMPARE(qgetenv("LANG"), testLocale);
    QCOMPARE(QLocale::system().name(), QLocale(QString::fromLatin1(testLocale)).name());
}

int main(int argc, char *argv[])
{
    testLocale = qgetenv("CORVELLA_TEST_LOCALE");
    if (testLocale.isEmpty())
        testLocale = "C.UTF-8";
    qputenv("LC_ALL", testLocale);
    qputenv("LANG", testLocale);
    qunsetenv("LANGUAGE");
    AppShell::useControlsStyle();
    AppShell::useLocaleIndependentShaping();
    QGuiApplication app(argc, argv);
    TypefaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_typeface.moc"
