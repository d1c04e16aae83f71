import QtQuick
import QtQuick.Controls
import Corvella
import Corvella.Control

// One window of the application: its own view with its own controller, which lives exactly as
// long as the window. The window cannot be resized: its content is always 360 × 390.
ApplicationWindow {
    id: appWindow

    // Asks the application for another window like this one.
    signal newWindowRequested

    // The window's commands where they can be found: the menu bar on macOS, a context menu on
    // the window's background elsewhere. The context menu is loaded and made when first asked
    // for, so that the first frame does not wait for it.
    property QtObject contextMenu: null
    property QtObject platformMenuBar: null

    function showContextMenu() {
        if (!contextMenu) {
            const menu = Qt.createComponent("WindowMenu.qml");
            contextMenu = menu.createObject(appWindow.contentItem, { objectName: "contextMenu" });
            contextMenu.newWindowRequested.connect(appWindow.newWindowRequested);
            contextMenu.closeRequested.connect(appWindow.close);
            contextMenu.quitRequested.connect(Qt.quit);
        }
        contextMenu.popup();
    }

    title: "Corvella"
    visible: true
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: content.implicitWidth
    maximumWidth: content.implicitWidth
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight

    ContentView {
        id: content
        anchors.fill: parent
        controller: PatchController {}

        TapHandler {
            objectName: "contextMenuHandler"
            enabled: Qt.platform.os !== "osx"
            acceptedButtons: Qt.RightButton
            onTapped: appWindow.showContextMenu()
        }
    }

    Component.onCompleted: {
        if (Qt.platform.os !== "osx")
            return;
        // Built into the module on macOS only.
        const bar = Qt.createComponent("MacMenuBar.qml");
        platformMenuBar = bar.createObject(appWindow, { window: appWindow });
        platformMenuBar.newWindowRequested.connect(appWindow.newWindowRequested);
        platformMenuBar.closeRequested.connect(appWindow.close);
        platformMenuBar.quitRequested.connect(Qt.quit);
    }

    Shortcut {
        objectName: "newWindowCommand"
        sequences: StandardShortcuts.newWindowKeys
        onActivated: appWindow.newWindowRequested()
    }

    Shortcut {
        objectName: "closeCommand"
        sequences: StandardShortcuts.closeKeys
        onActivated: appWindow.close()
    }

    Shortcut {
        objectName: "quitCommand"
        sequences: StandardShortcuts.quitKeys
        onActivated: Qt.quit()
    }
}
