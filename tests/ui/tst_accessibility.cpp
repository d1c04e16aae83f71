// SPDX-License-Identifier: MIT
// What assistive technologies find in the window: the accessibility tree walked in process, as a
// screen reader would walk it, in several states of the view.
#include "AppShell.h"
#include "OpenedUrls.h"
#include "Presets.h"
#include "ViewUnderTest.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QMultiHash>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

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
const QString enabling = QStringLiteral("正在开启汉化并启动守护服务...");
const QString fontsUrl = QStringLiteral("https://github.com/be5invis/Sarasa-Gothic/releases");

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

// Every node of the tree under node that is shown, depth first.
void forEachShown(
    QAccessibleInterface *node, const std::function<void(QAccessibleInterface *)> &visit)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        visit(child);
        forEachShown(child, visit);
    }
}

QQuickItem *itemIn(const ViewUnderTest &view, const char *name)
{
    return view.window->findChild<QQuickItem *>(QLatin1String(name));
}

QAccessibleInterface *nodeOf(const ViewUnderTest &view, const char *name)
{
    QQuickItem *item = itemIn(view, name);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// Flips the view's switch the way a user does: "pointer", "Space", "Toggle action" or "Press
// action" (an assistive technology's). False when the switch offers no such action.
bool flipSwitch(const ViewUnderTest &view, const QString &way)
{
    QQuickItem *toggle = itemIn(view, "enableSwitch");
    if (!toggle)
        return false;
    if (way == QLatin1String("pointer")) {
        const QPointF centre
            = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    if (way == QLatin1String("Space")) {
        toggle->forceActiveFocus();
        QTest::keyClick(view.window.get(), Qt::Key_Space);
        return true;
    }
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(toggle);
    QAccessibleActionInterface *actions = node ? node->actionInterface() : nullptr;
    const QString action = way == QLatin1String("Toggle action")
        ? QAccessibleActionInterface::toggleAction()
        : QAccessibleActionInterface::pressAction();
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

QVariantList toggleCall(bool on)
{
    return { QVariant(QVariantList { QStringLiteral("toggleEnabled"), on }) };
}

// The view as a screen reader finds it: shown, and with assistive technology listening, as the
// platform's bridge tells every control when a screen reader starts.
ViewUnderTest openReadView(QQmlEngine &engine)
{
    ViewUnderTest view = openViewUnderTest(engine);
    if (view.window && QTest::qWaitForWindowExposed(view.window.get()))
        QAccessible::setActive(true);
    return view;
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void treeNamesWhatIsShown_data();
    void treeNamesWhatIsShown();
    void everyWayOfFlippingTheSwitchAsksTheController_data();
    void everyWayOfFlippingTheSwitchAsksTheController();
    void switchIsDescribedByTheOnOffLine();
    void pickerValuesAreReadOnly_data();
    void pickerValuesAreReadOnly();
    void everyWayOfOpeningTheLinkOpensItOnce_data();
    void everyWayOfOpeningTheLinkOpensItOnce();
    void spinnerIsReadAsTheRunsStatus();
    void onlyControlsSayFocusable_data();
    void onlyControlsSayFocusable();
    void runOutcomeIsToldOnceAfterTheFocus_data();
    void runOutcomeIsToldOnceAfterTheFocus();
    void pickerOpensAndTellsItsOptions();
    void menuCommandsArePressed();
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
    // While a run is busy the spinner, in the switch's place, is named by the status as well.
    QCOMPARE(shown.remove(status, QAccessible::ProgressBar), busy ? 1 : 0);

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

// A screen reader works the switch with its Toggle or Press action, besides the pointer and Space.
// Every way asks the controller once for the other position; the switch, on screen and in the
// tree, keeps showing the controller's state, so that the next request is the right one. It does
// not move when asked (each move is a change assistive technologies tell): it moves once, when
// the run has changed the state, and not at all when the run fails.
void AccessibilityTest::everyWayOfFlippingTheSwitchAsksTheController_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("from");
    for (const char *way : { "pointer", "Space", "Toggle action", "Press action" }) {
        QTest::addRow("%s, from off", way) << QString::fromLatin1(way) << false;
        QTest::addRow("%s, from on", way) << QString::fromLatin1(way) << true;
    }
}

void AccessibilityTest::everyWayOfFlippingTheSwitchAsksTheController()
{
    QFETCH(QString, way);
    QFETCH(bool, from);

    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    TestController &controller = *view.controller;
    controller.setIsEnabled(from);
    QQuickItem *toggle = itemIn(view, "enableSwitch");
    QQuickItem *onOffLine = itemIn(view, "onOffLine");
    QVERIFY(toggle && onOffLine);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(node && node->actionInterface());
    QCOMPARE(node->role(), QAccessible::CheckBox);
    QVERIFY(node->state().checkable);
    QCOMPARE(node->state().checked, from);

    QSignalSpy moved(toggle, SIGNAL(checkedChanged()));
    QVERIFY(flipSwitch(view, way));

    QCOMPARE(controller.calls(), toggleCall(!from));
    QCOMPARE(moved.size(), 0);
    QCOMPARE(toggle->property("checked").toBool(), from);
    QCOMPARE(node->state().checked, from);
    QCOMPARE(onOffLine->property("text").toString(), from ? onLine : offLine);

    // A run that fails leaves the state as it was: the switch has not moved.
    controller.setIsBusy(true);
    controller.setIsBusy(false);
    QCOMPARE(moved.size(), 0);

    // The run has changed the state: the switch follows, once, and asks nothing more.
    controller.setIsEnabled(!from);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(toggle->property("checked").toBool(), !from);
    QCOMPARE(node->state().checked, !from);
    controller.setIsEnabled(from);
    QCOMPARE(toggle->property("checked").toBool(), from);
    QCOMPARE(node->state().checked, from);
    QCOMPARE(controller.calls(), toggleCall(!from));
}

// The line under the switch's title says what the switch's position means.
void AccessibilityTest::switchIsDescribedByTheOnOffLine()
{
    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    QAccessibleInterface *node = nodeOf(view, "enableSwitch");
    QVERIFY(node);
    for (const bool enabled : { true, false }) {
        view.controller->setIsEnabled(enabled);
        QCOMPARE(node->text(QAccessible::Description), enabled ? onLine : offLine);
    }
}

// A screen reader reads the preset a picker shows, and cannot write it: whatever it does with
// the picker's nodes, the picker shows the controller's preset, and a choice, if any, reaches
// the controller through applyPresets.
void AccessibilityTest::pickerValuesAreReadOnly_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("shownOnceChanged");
    QTest::newRow("day") << QStringLiteral("dayPicker") << QStringLiteral("高对比暖白")
                         << QStringLiteral("复古羊皮纸");
    QTest::newRow("night") << QStringLiteral("nightPicker") << QStringLiteral("官方碳黑")
                           << QStringLiteral("Claude 暖纸深夜");
}

void AccessibilityTest::pickerValuesAreReadOnly()
{
    QFETCH(QString, picker);
    QFETCH(QString, shown);
    QFETCH(QString, shownOnceChanged);

    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    TestController &controller = *view.controller;
    auto *item = view.window->findChild<QQuickItem *>(picker);
    QVERIFY(item);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    QVERIFY(node);

    QList<QAccessibleInterface *> nodes { node };
    forEachShown(node, [&nodes](QAccessibleInterface *child) { nodes.append(child); });
    const auto readsValue = [&nodes](const QString &value) {
        return std::any_of(nodes.cbegin(), nodes.cend(), [&value](QAccessibleInterface *each) {
            return each->text(QAccessible::Name) == value
                || each->text(QAccessible::Value) == value;
        });
    };
    QVERIFY2(readsValue(shown), qPrintable(shown));

    for (QAccessibleInterface *each : std::as_const(nodes)) {
        QVERIFY(each->role() != QAccessible::EditableText);
        QVERIFY(!each->state().editable);
        QVERIFY(!each->editableTextInterface());
        each->setText(QAccessible::Value, QStringLiteral("written"));
        each->setText(QAccessible::Name, QStringLiteral("written"));
        if (QAccessibleActionInterface *actions = each->actionInterface()) {
            for (const QString &action : actions->actionNames())
                actions->doAction(action);
        }
    }
    // Nothing was chosen: the picker shows what it showed, everywhere it shows it.
    QCOMPARE(item->property("displayText").toString(), shown);
    auto *contentItem = item->property("contentItem").value<QQuickItem *>();
    QVERIFY(contentItem);
    QCOMPARE(contentItem->property("text").toString(), shown);
    for (const QVariant &call : controller.calls())
        QCOMPARE(call.toList().value(0).toString(), QStringLiteral("applyPresets"));
    QVERIFY(readsValue(shown));

    // And it reads what the controller holds next.
    if (picker == QLatin1String("dayPicker"))
        controller.setDayPreset(DayPreset::vintageParchment);
    else
        controller.setNightPreset(NightPreset::claudeWarm);
    QVERIFY2(readsValue(shownOnceChanged), qPrintable(shownOnceChanged));
}

// The fonts link opens its page once, however it is activated, and offers assistive technology
// one Press action.
void AccessibilityTest::everyWayOfOpeningTheLinkOpensItOnce_data()
{
    QTest::addColumn<QString>("way");
    for (const char *way : { "pointer", "Return", "Enter", "Space", "Press action" })
        QTest::newRow(way) << QString::fromLatin1(way);
}

void AccessibilityTest::everyWayOfOpeningTheLinkOpensItOnce()
{
    QFETCH(QString, way);

    OpenedUrls opened;
    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    QQuickItem *link = itemIn(view, "fontsLink");
    QVERIFY(link);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(link);
    QVERIFY(node && node->actionInterface());
    const QStringList actions = node->actionInterface()->actionNames();
    QCOMPARE(actions.count(QAccessibleActionInterface::pressAction()), 1);

    if (way == QLatin1String("pointer")) {
        const QPointF centre = link->mapToScene(QPointF(link->width() / 2, link->height() / 2));
        QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, centre.toPoint());
    } else if (way == QLatin1String("Press action")) {
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        link->forceActiveFocus();
        const Qt::Key key = way == QLatin1String("Return") ? Qt::Key_Return
            : way == QLatin1String("Enter")                ? Qt::Key_Enter
                                                           : Qt::Key_Space;
        QTest::keyClick(view.window.get(), key);
    }

    QTRY_COMPARE(opened.urls(), QStringList { fontsUrl });
    // Nothing more follows.
    QTest::qWait(50);
    QCOMPARE(opened.urls(), QStringList { fontsUrl });
    QCOMPARE(view.controller->calls(), QVariantList());
}

// While a run is busy the spinner stands in the switch's place: a screen reader finds it, busy,
// named by the run's status.
void AccessibilityTest::spinnerIsReadAsTheRunsStatus()
{
    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    TestController &controller = *view.controller;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(view.window.get());
    QVERIFY(root);
    const auto busyNodes = [root] {
        QList<QAccessibleInterface *> busy;
        forEachShown(root, [&busy](QAccessibleInterface *node) {
            if (node->state().busy)
                busy.append(node);
        });
        return busy;
    };

    controller.setStatusMessage(enabling);
    controller.setIsBusy(true);
    QList<QAccessibleInterface *> busy;
    QTRY_COMPARE((busy = busyNodes()).size(), 1);
    QCOMPARE(busy.first()->text(QAccessible::Name), enabling);
    QCOMPARE(busy.first()->role(), QAccessible::ProgressBar);
    // It holds the keyboard focus for the switch during the run.
    QVERIFY(busy.first()->state().focusable);

    // The status changes during the run: so does the name.
    const QString disabling = QStringLiteral("正在关闭汉化并恢复英文原貌...");
    controller.setStatusMessage(disabling);
    QCOMPARE(busy.first()->text(QAccessible::Name), disabling);

    controller.setIsBusy(false);
    QTRY_VERIFY(busyNodes().isEmpty());
}

// What can take the keyboard focus says so, and nothing else does: the texts are read, not
// focused.
void AccessibilityTest::onlyControlsSayFocusable_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("hasFonts");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("focusable");

    QTest::newRow("idle, no fonts")
        << false << false << QString()
        << QStringList { QStringLiteral("enableSwitch"), QStringLiteral("dayPicker"),
               QStringLiteral("nightPicker"), QStringLiteral("fontsLink") };
    QTest::newRow("busy, fonts, error")
        << true << true << error
        << QStringList { QStringLiteral("spinner"), QStringLiteral("dayPicker"),
               QStringLiteral("nightPicker") };
}

void AccessibilityTest::onlyControlsSayFocusable()
{
    QFETCH(bool, busy);
    QFETCH(bool, hasFonts);
    QFETCH(QString, errorText);
    QFETCH(QStringList, focusable);

    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    view.controller->setIsBusy(busy);
    view.controller->setHasFonts(hasFonts);
    view.controller->setErrorText(errorText);
    view.controller->setStatusMessage(status);

    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(view.window.get());
    QVERIFY(root);
    QStringList saysFocusable;
    QStringList texts;
    QStringList focusableTexts;
    forEachShown(root, [&](QAccessibleInterface *node) {
        const QStringList actions
            = node->actionInterface() ? node->actionInterface()->actionNames() : QStringList();
        if (node->state().focusable)
            saysFocusable.append(node->object()->objectName());
        if (node->role() == QAccessible::StaticText) {
            texts.append(node->text(QAccessible::Name));
            if (node->state().focusable || !node->state().readOnly
                || actions.contains(QAccessibleActionInterface::setFocusAction()))
                focusableTexts.append(node->text(QAccessible::Name));
        }
    });
    // The title, the subtitle, the on/off line, the status line and the running indicator at
    // least.
    QVERIFY2(texts.size() >= 5, qPrintable(texts.join(u'|')));
    QCOMPARE(focusableTexts, QStringList());
    saysFocusable.sort();
    focusable.sort();
    QCOMPARE(saysFocusable, focusable);
}

// A run's outcome (the error's first line, or the status the run leaves) is told once, as an
// alert that shows after the run, once the switch has the focus back and says its new position.
// A script's whole output never rides on an event.
void AccessibilityTest::runOutcomeIsToldOnceAfterTheFocus_data()
{
    QTest::addColumn<bool>("enabledAfter");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("statusAfter");
    QTest::addColumn<QString>("told");

    const QString firstLine = QStringLiteral("安装失败 (exit 1): cannot write the patch");
    QString huge = firstLine + u'\n';
    while (huge.size() < 390'000)
        huge += QStringLiteral("[patch] 第 %1 行：写入失败\n").arg(huge.size());
    const QString off = QStringLiteral("已关闭 · Antigravity 保持原版英文界面");
    QTest::newRow("failed, huge output") << false << huge << off << firstLine;
    QTest::newRow("failed, one line") << false << error << off << error;
    QTest::newRow("succeeded") << true << QString() << status << status;
}

void AccessibilityTest::runOutcomeIsToldOnceAfterTheFocus()
{
    QFETCH(bool, enabledAfter);
    QFETCH(QString, errorText);
    QFETCH(QString, statusAfter);
    QFETCH(QString, told);

    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    TestController &controller = *view.controller;
    QQuickItem *toggle = itemIn(view, "enableSwitch");
    QQuickItem *outcome = itemIn(view, "runOutcome");
    QVERIFY(toggle && outcome);
    toggle->forceActiveFocus(Qt::TabFocusReason);
    controller.setStatusMessage(enabling);
    controller.setIsBusy(true);
    QTRY_VERIFY(!toggle->isVisible());
    QVERIFY(!outcome->isVisible());

    // The controller ends a run with these assignments, in this order. Until they are all made,
    // neither the focus nor the outcome moves: the switch would be read with its old position.
    QSignalSpy shown(outcome, &QQuickItem::visibleChanged);
    bool focusedTooEarly = false;
    const QMetaObject::Connection early = connect(toggle, &QQuickItem::activeFocusChanged, this,
        [&] { focusedTooEarly = focusedTooEarly || controller.statusMessage() != statusAfter; });
    controller.setIsBusy(false);
    controller.setErrorText(errorText);
    controller.setIsEnabled(enabledAfter);
    controller.setStatusMessage(statusAfter);
    QTRY_VERIFY(toggle->hasActiveFocus());
    QTRY_VERIFY(outcome->isVisible());
    disconnect(early);
    QVERIFY(!focusedTooEarly);
    QTest::qWait(50);
    QCOMPARE(shown.size(), 1);

    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(outcome);
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), told);
    QAccessibleInterface *switchNode = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(switchNode);
    QCOMPARE(switchNode->state().checked, enabledAfter);
    QCOMPARE(switchNode->text(QAccessible::Description), enabledAfter ? onLine : offLine);

    // The error line reads as its first line: a script's whole output would be read out.
    if (!errorText.isEmpty()) {
        QAccessibleInterface *line = nodeOf(view, "errorLine");
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), told);
    }

    // The next run takes the announcement down, to show it again at its end.
    controller.setIsBusy(true);
    QVERIFY(!outcome->isVisible());
}

// A picker opens by Press and says whether it is open; its list is named by the picker's label,
// its options say which is the preset shown and are chosen by Press, and the arrow keys move the
// screen reader's focus from option to option.
void AccessibilityTest::pickerOpensAndTellsItsOptions()
{
    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    TestController &controller = *view.controller;
    controller.setDayPreset(DayPreset::highContrast);
    QQuickItem *picker = itemIn(view, "dayPicker");
    QVERIFY(picker);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(picker);
    QVERIFY(node && node->actionInterface());
    QCOMPARE(node->role(), QAccessible::ComboBox);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("白天主题"));
    QVERIFY(node->state().expandable);
    QVERIFY(!node->state().expanded);
    QVERIFY(
        node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    picker->forceActiveFocus();
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    auto *popup = qvariant_cast<QObject *>(picker->property("popup"));
    QVERIFY(popup);
    QTRY_VERIFY(popup->property("opened").toBool());
    QVERIFY(node->state().expanded);

    auto *list = qvariant_cast<QQuickItem *>(popup->property("contentItem"));
    QVERIFY(list);
    QAccessibleInterface *listNode = QAccessible::queryAccessibleInterface(list);
    QVERIFY(listNode);
    QCOMPARE(listNode->role(), QAccessible::List);
    QCOMPARE(listNode->text(QAccessible::Name), QStringLiteral("白天主题"));
    const QStringList labels { label(DayPreset::highContrast), label(DayPreset::claudeWhite),
        label(DayPreset::vintageParchment) };
    QList<QAccessibleInterface *> options;
    forEachShown(listNode, [&options](QAccessibleInterface *child) {
        if (child->role() == QAccessible::ListItem)
            options.append(child);
    });
    QCOMPARE(options.size(), labels.size());
    for (int i = 0; i < options.size(); ++i) {
        QAccessibleInterface *option = options.at(i);
        QCOMPARE(option->text(QAccessible::Name), labels.at(i));
        QVERIFY(option->state().checkable);
        QCOMPARE(option->state().checked, i == 0);
        QVERIFY(option->actionInterface()
            && option->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::pressAction()));
    }

    // The arrow keys move the screen reader's focus through the options, and choose nothing.
    QVERIFY(options.at(0)->state().focused);
    QTest::keyClick(view.window.get(), Qt::Key_Down);
    QVERIFY(!options.at(0)->state().focused);
    QVERIFY(options.at(1)->state().focused);
    QCOMPARE(controller.calls(), QVariantList());

    options.at(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!popup->property("visible").toBool());
    QVERIFY(!node->state().expanded);
    QCOMPARE(controller.calls(),
        QVariantList { QVariant(QVariantList { QStringLiteral("applyPresets"),
            int(DayPreset::vintageParchment), int(controller.nightPreset()) }) });
}

// The context menu's commands are given by Press, as by a click.
void AccessibilityTest::menuCommandsArePressed()
{
    QQmlEngine engine;
    const ViewUnderTest view = openReadView(engine);
    QVERIFY(view.window);
    QQmlComponent component(&engine);
    component.setData("import Corvella\nWindowMenu {}", QUrl());
    std::unique_ptr<QObject> menu(component.create());
    QVERIFY2(menu, qPrintable(component.errorString()));
    menu->setProperty("parent", QVariant::fromValue(view.window->contentItem()));
    QSignalSpy asked(menu.get(), SIGNAL(newWindowRequested()));
    QMetaObject::invokeMethod(menu.get(), "open");
    QTRY_VERIFY(menu->property("opened").toBool());
    auto *item = menu->findChild<QQuickItem *>(QStringLiteral("newWindowItem"));
    QVERIFY(item);
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    QVERIFY(node && node->actionInterface());
    QCOMPARE(node->role(), QAccessible::MenuItem);
    QVERIFY(
        node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(asked.size(), 1);
    QTRY_VERIFY(!menu->property("visible").toBool());
}

int main(int argc, char *argv[])
{
    AppShell::useControlsStyle();
    QGuiApplication app(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
