// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// The window's commands as a context menu, for platforms where the window has no menu bar: New
// Window, Close and Quit, each with the shortcut that gives it from the keyboard; and, while the
// window shows an error, Copy Error, which puts the error's whole text on the clipboard.
Menu {
    id: commands

    // The text of the error the window shows, empty while it shows none.
    property string errorText

    signal newWindowRequested
    signal closeRequested
    signal quitRequested

    font.family: Typeface.chineseFamily
    padding: Style.listPadding

    // The menu is made where the window draws its controls itself (it has the menu bar on
    // macOS): a rounded surface like the pickers' lists, with their warm highlight.
    background: Rectangle {
        objectName: "menuSurface"
        implicitWidth: Style.menuWidth
        radius: Style.listRadius
        color: Style.controlFace
        border.width: Style.listOutlineWidth
        border.color: Qt.alpha(Style.systemGray, Style.listOutlineOpacity)

        PopupShadow {}
    }

    // A command with its shortcut at the trailing edge, as menus show them.
    component CommandItem: MenuItem {
        id: command

        // The shortcut as the platform writes it.
        property string shortcutText

        // Assistive technology gives the command as a click does.
        Accessible.onPressAction: triggered()

        leftPadding: Style.pickerTextPadding
        rightPadding: Style.pickerTextPadding

        contentItem: RowLayout {
            spacing: Style.menuShortcutSpacing

            Text {
                Layout.fillWidth: true
                text: command.text
                font: command.font
                color: Style.inkColor
            }

            Text {
                objectName: "shortcut"
                text: command.shortcutText
                font: command.font
                color: Style.secondaryText
            }
        }

        background: Rectangle {
            objectName: "rowHighlight"
            implicitHeight: Style.listRowHeight
            radius: Style.listRowRadius
            color: Qt.alpha(Style.highlight, command.highlighted ? Style.rowHighlightOpacity : 0)
        }
    }

    // Only while there is an error: otherwise out of the list, and out of reach of the arrow keys.
    CommandItem {
        objectName: "copyErrorItem"
        text: "复制错误信息"
        visible: commands.errorText.length > 0
        enabled: visible
        height: visible ? implicitHeight : 0
        onTriggered: Clipboard.setText(commands.errorText)
    }

    MenuSeparator {
        visible: commands.errorText.length > 0
        height: visible ? implicitHeight : 0
    }

    CommandItem {
        objectName: "newWindowItem"
        text: "新建窗口"
        shortcutText: StandardShortcuts.newWindow
        onTriggered: commands.newWindowRequested()
    }

    CommandItem {
        objectName: "closeItem"
        text: "关闭窗口"
        shortcutText: StandardShortcuts.close
        onTriggered: commands.closeRequested()
    }

    MenuSeparator {}

    CommandItem {
        objectName: "quitItem"
        text: "退出 Corvella"
        shortcutText: StandardShortcuts.quit
        onTriggered: commands.quitRequested()
    }
}
