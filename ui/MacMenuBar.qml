// SPDX-License-Identifier: MIT
import QtQuick
import Qt.labs.platform as Platform

// The standard menu bar of a window on macOS: New Window and Close in the File menu, Quit in the
// application menu, each with its standard shortcut. The menu bar answers the keys: while the
// window has it, the window's own shortcuts stand down (Main.qml).
Platform.MenuBar {
    id: bar

    signal newWindowRequested
    signal closeRequested
    signal quitRequested

    Platform.Menu {
        title: "文件"

        Platform.MenuItem {
            text: "新建窗口"
            shortcut: StandardKey.New
            onTriggered: bar.newWindowRequested()
        }

        Platform.MenuSeparator {}

        Platform.MenuItem {
            text: "关闭"
            shortcut: StandardKey.Close
            onTriggered: bar.closeRequested()
        }

        // Moved to the application menu, where macOS keeps it.
        Platform.MenuItem {
            text: "退出 Corvella"
            role: Platform.MenuItem.QuitRole
            shortcut: StandardKey.Quit
            onTriggered: bar.quitRequested()
        }
    }
}
