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
    // Inside the window with its whole shadow, as the lists are.
    margins: Style.listEdgeMargin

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

    // A command with its shortcut at the trailing edge, as menus show them, laid out as a row of
    // the pickers' lists: as tall, its text as large and as far in from the surface's edges.
    component CommandItem: MenuItem {
        id: command

        // The shortcut as the platform writes it.
        property string shortcutText

        // Assistive technology gives the command as a click does.
        Accessible.onPressAction: triggered()

        padding: 0
        leftPadding: Style.pickerTextPadding - Style.listPadding
        rightPadding: Style.pickerTextPadding

        // The pointer's highlight goes with the pointer: leaving the menu, it leaves no row lit.
        onHoveredChanged: {
            if (!command.hovered && command.highlighted && command.menu)
                command.menu.currentIndex = -1;
        }

        contentItem: RowLayout {
            spacing: Style.menuShortcutSpacing

            PanelText {
                Layout.fillWidth: true
                text: command.text
                size: Style.presetLabelSize
                color: Style.inkColor
            }

            PanelText {
                objectName: "shortcut"
                text: command.shortcutText
                size: Style.presetLabelSize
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

    // A hairline between groups of commands, in the divider's tone, lined up with the commands'
    // text.
    component Divider: MenuSeparator {
        padding: 0
        topPadding: Style.listPadding
        bottomPadding: Style.listPadding
        leftPadding: Style.pickerTextPadding - Style.listPadding
        rightPadding: Style.pickerTextPadding - Style.listPadding

        contentItem: Rectangle {
            implicitHeight: 1
            color: Style.separator
        }
    }

    // Only while there is an error: otherwise out of the list, and out of reach of the arrow keys.
    CommandItem {
        objectName: "copyErrorItem"
        text: "复制错误信息"
        visible: commands.errorText.length > 0
        enabled: visible
        // Its room follows the error, also while the menu is closed: the window places the menu
        // by its height before it opens.
        height: commands.errorText.length > 0 ? implicitHeight : 0
        onTriggered: Clipboard.setText(commands.errorText)
    }

    Divider {
        visible: commands.errorText.length > 0
        height: commands.errorText.length > 0 ? implicitHeight : 0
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

    Divider {}

    CommandItem {
        objectName: "quitItem"
        text: "退出 Corvella"
        shortcutText: StandardShortcuts.quit
        onTriggered: commands.quitRequested()
    }
}
