// SPDX-License-Identifier: MIT
pragma ComponentBehavior: Bound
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

    // The window's commands where they can be found: the platform's menu bar (macOS), or else a
    // context menu on the window's background. The menu bar carries the commands' keys itself:
    // while there is one, the window's own shortcuts and its context menu stand down, so that
    // one key press gives one command.
    property QtObject platformMenuBar: null
    readonly property bool commandsInMenuBar: platformMenuBar !== null
    // Made, its type loaded too, when first asked for: the first frame waits for neither.
    property Menu contextMenu: null

    // Opens the context menu where the pointer is or, asked from the keyboard, next to the control
    // that has the keyboard focus: under it, or over it where the window has no room below; with
    // no control focused, at the top left of the window's content, clear of the footer. Opened
    // from the keyboard, it starts on its first command. The menu keeps its margins from the
    // window's edges, its shadow inside them.
    function showContextMenu(fromKeyboard) {
        if (!contextMenu) {
            const made = Qt.createComponent("WindowMenu.qml").createObject(appWindow.contentItem, {
                objectName: "contextMenu",
                errorText: Qt.binding(() => content.controller.errorText)
            });
            made.newWindowRequested.connect(() => appWindow.newWindowRequested());
            made.closeRequested.connect(() => appWindow.close());
            made.quitRequested.connect(() => Qt.quit());
            contextMenu = made as Menu;
        }
        if (!fromKeyboard) {
            contextMenu.popup();
            return;
        }
        const focused = appWindow.activeFocusItem;
        if (focused && focused !== appWindow.contentItem && focused !== content) {
            const box = focused.mapToItem(appWindow.contentItem, 0, 0, focused.width, focused.height);
            const below = box.y + box.height;
            const roomBelow = appWindow.contentItem.height - contextMenu.bottomMargin - below;
            contextMenu.popup(Math.round(box.x), Math.round(contextMenu.height <= roomBelow
                                                            ? below : box.y - contextMenu.height));
        } else {
            contextMenu.popup(Style.framePadding, Style.framePadding);
        }
        for (let at = 0; at < contextMenu.count; ++at) {
            const command = contextMenu.itemAt(at);
            if (command && command.enabled && command.activeFocusOnTab) {
                contextMenu.currentIndex = at;
                break;
            }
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
            enabled: !appWindow.commandsInMenuBar
            acceptedButtons: Qt.RightButton
            onTapped: appWindow.showContextMenu(false)
        }
    }

    // The menu bar's commands are the window's.
    Connections {
        target: appWindow.platformMenuBar
        ignoreUnknownSignals: true

        function onNewWindowRequested() {
            appWindow.newWindowRequested();
        }
        function onCloseRequested() {
            appWindow.close();
        }
        function onQuitRequested() {
            Qt.quit();
        }
    }

    Component.onCompleted: {
        if (Qt.platform.os !== "osx")
            return;
        // Built into the module on macOS only.
        const bar = Qt.createComponent("MacMenuBar.qml");
        platformMenuBar = bar.createObject(appWindow, { window: appWindow });
    }

    // The keys that open a context menu on the desktop.
    Shortcut {
        objectName: "contextMenuCommand"
        enabled: !appWindow.commandsInMenuBar
        sequences: ["Menu", "Shift+F10"]
        onActivated: appWindow.showContextMenu(true)
    }

    Shortcut {
        objectName: "newWindowCommand"
        enabled: !appWindow.commandsInMenuBar
        sequences: StandardShortcuts.newWindowKeys
        onActivated: appWindow.newWindowRequested()
    }

    Shortcut {
        objectName: "closeCommand"
        enabled: !appWindow.commandsInMenuBar
        sequences: StandardShortcuts.closeKeys
        onActivated: appWindow.close()
    }

    Shortcut {
        objectName: "quitCommand"
        enabled: !appWindow.commandsInMenuBar
        sequences: StandardShortcuts.quitKeys
        onActivated: Qt.quit()
    }
}
