// SPDX-License-Identifier: MIT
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

    // Opens the context menu where the pointer is or, asked from the keyboard, under the item
    // that has the keyboard focus.
    function showContextMenu(fromKeyboard) {
        if (!contextMenu) {
            const menu = Qt.createComponent("WindowMenu.qml");
            contextMenu = menu.createObject(appWindow.contentItem, { objectName: "contextMenu" });
            contextMenu.errorText = Qt.binding(() => content.controller.errorText);
            contextMenu.newWindowRequested.connect(appWindow.newWindowRequested);
            contextMenu.closeRequested.connect(appWindow.close);
            contextMenu.quitRequested.connect(Qt.quit);
        }
        const focused = appWindow.activeFocusItem;
        if (fromKeyboard && focused) {
            const under = focused.mapToItem(appWindow.contentItem, 0, focused.height);
            contextMenu.popup(under.x, under.y);
        } else if (fromKeyboard) {
            contextMenu.popup(0, 0);
        } else {
            contextMenu.popup();
        }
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
            onTapped: appWindow.showContextMenu(false)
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

    // The keys that open a context menu on the desktop.
    Shortcut {
        objectName: "contextMenuCommand"
        enabled: Qt.platform.os !== "osx"
        sequences: ["Menu", "Shift+F10"]
        onActivated: appWindow.showContextMenu(true)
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
