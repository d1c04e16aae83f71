// Every text of the window draws the Simplified Chinese forms, from one family with its own Latin
// letters, in the weights the design names, whatever the locale: the test runs in the C locale,
// where the system's choice of face is Japanese.
#include "AppShell.h"
#include "ViewUnderTest.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTest>
#include <QTextLayout>
#include <QtQml/qqmlextensionplugin.h>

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

// A character whose Simplified and Japanese forms differ: the top stroke of 启 is a dot in the
// one and a bar in the other.
const QString telltale = QStringLiteral("启");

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

// Draws a text as a text item lays it out: with its font as it is, not resolved against the
// painter's default font.
QImage render(const QString &text, const QFont &font)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QPainter painter(&image);
    painter.setPen(Qt::black);
    layout.draw(&painter, QPointF(8, 8));
    return image;
}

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
    void everyTextIsSimplifiedChinese();
};

void TypefaceTest::everyTextIsSimplifiedChinese()
{
    QVERIFY2(QFontDatabase::hasFamily(simplifiedFamily),
        qPrintable(simplifiedFamily + QStringLiteral(" is not installed")));

    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    view.controller->setErrorText(QStringLiteral("安装失败 (exit 1)\nnode: not found"));

    // The day picker's list, open, holds its options.
    auto *dayPicker = window->findChild<QQuickItem *>(QStringLiteral("dayPicker"));
    QVERIFY(dayPicker);
    auto *popup = dayPicker->property("popup").value<QObject *>();
    QVERIFY(popup);
    QMetaObject::invokeMethod(popup, "open");
    QTRY_VERIFY(popup->property("opened").toBool());

    QList<ShownText> texts;
    collectTexts(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                     : window->contentItem(),
        texts);
    QStringList shown;
    for (const ShownText &text : std::as_const(texts))
        shown.append(text.text);
    for (const QString &expected : { QStringLiteral("Corvella"), QStringLiteral("开启汉化"),
             QStringLiteral("白天主题"), QStringLiteral("Antigravity 未运行"),
             QStringLiteral("字体已就绪"), QStringLiteral("复古羊皮纸") })
        QVERIFY2(shown.contains(expected), qPrintable(expected + QStringLiteral(" is looked at")));

    for (const ShownText &text : std::as_const(texts)) {
        const QString where = text.name + QStringLiteral(" \"") + text.text + u'"';
        const QFontInfo info(text.font);
        QVERIFY2(info.family() == simplifiedFamily,
            qPrintable(where + QStringLiteral(" is drawn in ") + info.family()));

        // A real face of the weight asked for, or the nearest one the family has: medium from
        // a medium face, never from the regular one.
        const int asked = text.font.weight();
        const int face = QFontDatabase::weight(info.family(), info.styleName());
        if (asked <= QFont::Normal) {
            QVERIFY2(face == QFont::Normal, qPrintable(where + u' ' + info.styleName()));
        } else {
            QVERIFY2(face > QFont::Normal && qAbs(face - asked) <= 100,
                qPrintable(where + QStringLiteral(" asks for weight ") + QString::number(asked)
                    + QStringLiteral(" and gets ") + info.styleName()));
        }

        // Whatever face the text falls back to for its Chinese characters: the Simplified form.
        const QImage drawn = render(telltale, text.font);
        const QImage simplified = render(telltale, withFamily(text.font, simplifiedFamily));
        const QImage japanese = render(telltale, withFamily(text.font, japaneseFamily));
        QVERIFY2(simplified != japanese, "the two forms of the character tell the faces apart");
        QVERIFY2(drawn == simplified, qPrintable(where + QStringLiteral(" draws another form")));
    }
}

int main(int argc, char *argv[])
{
    // The locale in which the system picks a Japanese face for Chinese text.
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    qunsetenv("LANGUAGE");
    AppShell::useControlsStyle();
    QGuiApplication app(argc, argv);
    TypefaceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_typeface.moc"
