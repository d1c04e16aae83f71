#pragma once

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

// The view in a window of its own over the stand-in controller (FakeController.qml), as the
// Qt Quick Test files have it, for tests written in C++. The window's `controller` property is
// the stand-in: set its properties to put the view in a state.
inline std::unique_ptr<QQuickWindow> openFakeControllerView(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    // Placed beside FakeController.qml, which the window finds there.
    component.setData(QByteArrayLiteral(R"(
        import QtQuick
        import Corvella

        Window {
            readonly property QtObject controller: fake
            width: 360
            height: 390
            visible: true

            FakeController {
                id: fake
            }

            ContentView {
                anchors.fill: parent
                controller: fake
            }
        }
    )"),
        QUrl::fromLocalFile(QStringLiteral(CORVELLA_TEST_SOURCE_DIR "/FakeControllerView.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window)
        qWarning().noquote() << component.errorString();
    return window;
}
