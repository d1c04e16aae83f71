import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// The window's commands as a context menu, for platforms where the window has no menu bar: New
// Window, Close and Quit, each with the shortcut that gives it from the keyboard.
Menu {
    id: commands

    signal newWindowRequested
    signal closeRequested
    signal quitRequested

    font.family: Typeface.family

    // A command with its shortcut at the trailing edge, as menus show them.
    component CommandItem: MenuItem {
        id: command

        // The shortcut as the platform writes it.
        property string shortcutText

        contentItem: RowLayout {
            spacing: 24

            Text {
                Layout.fillWidth: true
                text: command.text
                font: command.font
                color: command.highlighted ? command.palette.highlightedText : command.palette.text
            }

            Text {
                objectName: "shortcut"
                text: command.shortcutText
                font: command.font
                color: command.highlighted ? command.palette.highlightedText : command.palette.placeholderText
            }
        }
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
