// What assistive technologies find in the window: the accessibility tree walked in process, as a
// screen reader would walk it, in several states of the view.
#include "AppShell.h"
#include "ViewUnderTest.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QMultiHash>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_TestSupportPlugin)

namespace {

const QString subtitle = QStringLiteral("Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标");
const QString onLine = QStringLiteral("已开启 · 中文界面 + 暖纸主题");
const QString offLine = QStringLiteral("已关闭 · 原版英文界面");
const QString running = QStringLiteral("Antigravity 运行中");
const QString notRunning = QStringLiteral("Antigravity 未运行");
const QString fontsLink = QStringLiteral("下载推荐字体");
const QString fontsReady = QStringLiteral("字体已就绪");
const QString switchName = QStringLiteral("开启汉化");
const QString status = QStringLiteral(
    "⚠️ Antigravity 已运行但未连上调试端口，请完全退出并重启 "
    "Antigravity 生效");
const QString error = QStringLiteral("安装失败 (exit 1)");

// Every item of the tree that is shown, by name, with its role.
void collectShown(QAccessibleInterface *node, QMultiHash<QString, QAccessible::Role> &shown)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        const QString name = child->text(QAccessible::Name);
        if (!name.isEmpty())
            shown.insert(name, child->role());
        collectShown(child, shown);
    }
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void treeNamesWhatIsShown_data();
    void treeNamesWhatIsShown();
};

void AccessibilityTest::treeNamesWhatIsShown_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("antigravityRunning");
    QTest::addColumn<bool>("hasFonts");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("off, no fonts") << false << false << false << false << QString()
                                   << QStringList { offLine, notRunning, fontsLink, switchName }
                                   << QStringList { onLine, running, fontsReady, error };
    QTest::newRow("on, running, fonts ready")
        << true << false << true << true << QString()
        << QStringList { onLine, running, fontsReady, switchName }
        << QStringList { offLine, notRunning, fontsLink };
    QTest::newRow("busy after a failed run")
        << false << true << false << true << error << QStringList { offLine, fontsReady, error }
        << QStringList { switchName, fontsLink };
}

void AccessibilityTest::treeNamesWhatIsShown()
{
    QFETCH(bool, enabled);
    QFETCH(bool, busy);
    QFETCH(bool, antigravityRunning);
    QFETCH(bool, hasFonts);
    QFETCH(QString, errorText);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    QQmlEngine engine;
    const ViewUnderTest view = openViewUnderTest(engine);
    QVERIFY(view.window);
    QQuickWindow *window = view.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    TestController &controller = *view.controller;
    controller.setIsEnabled(enabled);
    controller.setIsBusy(busy);
    controller.setAntigravityRunning(antigravityRunning);
    controller.setHasFonts(hasFonts);
    controller.setStatusMessage(status);
    controller.setErrorText(errorText);
    // Visibility follows the properties at once; the tree reads it from the items.

    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    QVERIFY(root);
    QMultiHash<QString, QAccessible::Role> shown;
    collectShown(root, shown);

    // Always there, each once, with its text as its name: the texts as static texts, the
    // status line as one text with its symbol, the running indicator as one item.
    const QStringList texts
        = QStringList { QStringLiteral("Corvella"), subtitle, status } + present;
    for (const QString &name : texts) {
        QVERIFY2(shown.count(name) == 1,
            qPrintable(name + QStringLiteral(" is found ") + QString::number(shown.count(name))
                + QStringLiteral(" times")));
    }
    for (const QString &name : { QStringLiteral("Corvella"), subtitle, status, onLine, offLine,
             running, notRunning, fontsReady, error }) {
        if (shown.contains(name))
            QCOMPARE(shown.value(name), QAccessible::StaticText);
    }
    if (shown.contains(fontsLink))
        QCOMPARE(shown.value(fontsLink), QAccessible::Link);
    QVERIFY(shown.contains(QStringLiteral("白天主题")));
    QVERIFY(shown.contains(QStringLiteral("夜间主题")));
    // The running indicator's text is not read a second time on its own.
    QCOMPARE(shown.count(antigravityRunning ? running : notRunning), 1);

    for (const QString &name : std::as_const(absent))
        QVERIFY2(!shown.contains(name), qPrintable(name + QStringLiteral(" is not shown")));
}

int main(int argc, char *argv[])
{
    AppShell::useControlsStyle();
    QGuiApplication app(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
