// SPDX-License-Identifier: MIT
#pragma once

#include "AppShell.h"
#include "SeparatorFace.h"
#include "TestController.h"
#include "Waits.h"

#include <QImage>
#include <QPoint>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

// The view in a window of its own over a TestController, as the Qt Quick Test files have it, for
// tests written in C++: set the controller's state to put the view in a state.
struct ViewUnderTest
{
    std::unique_ptr<TestController> controller;
    // Declared last: the window, and the view in it, go before their controller.
    std::unique_ptr<QQuickWindow> window;
};

// Empty, after reporting why, when the view cannot be built. beforeView, when given, gets the
// window before the view is built in it.
inline ViewUnderTest openViewUnderTest(
    QQmlEngine &engine, const std::function<void(QQuickWindow &)> &beforeView = {})
{
    engine.addImportPath(AppShell::qmlImportPath());
    SeparatorFace::load();
    ViewUnderTest opened { std::make_unique<TestController>(), std::make_unique<QQuickWindow>() };
    if (beforeView)
        beforeView(*opened.window);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvella/ContentView.qml")));
    // Qt 6.4 crashes when asked for an object of a component that failed to compile.
    if (component.isError()) {
        qWarning().noquote() << component.errorString();
        return {};
    }
    auto *view = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({ { QStringLiteral("controller"),
            QVariant::fromValue(static_cast<PatchController *>(opened.controller.get())) } }));
    if (!view) {
        qWarning().noquote() << component.errorString();
        return {};
    }
    view->setParent(opened.window->contentItem());
    view->setParentItem(opened.window->contentItem());
    opened.window->resize(int(view->implicitWidth()), int(view->implicitHeight()));
    view->setSize(QSizeF(opened.window->size()));
    opened.window->show();
    return opened;
}

// The middle of the item, in the window.
inline QPoint centreOf(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The window's picture once nothing moves any more: two pictures in a row are the same.
inline QImage settledPicture(QQuickWindow *window)
{
    QImage last = window->grabWindow();
    for (int waited = 0; waited < Waits::scaled(5000); waited += 100) {
        QTest::qWait(100);
        QImage next = window->grabWindow();
        if (next == last)
            return next;
        last = next;
    }
    return last;
}
