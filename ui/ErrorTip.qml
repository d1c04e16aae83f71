// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// The error line's tip, made only while the window shows an error: the text as far as the line
// has it, wrapped within the window, over the line, on a surface like the lists' and the menu's.
// A few lines at most: a longer text ends in "…" and a note that the window's context menu copies
// it whole. It fills the line it belongs to.
Item {
    id: tipArea

    // The error line.
    property Text line: null
    // What assistive technologies read of the tip, and send along with every change: the error's
    // first line.
    property string firstLine
    // Shown while this holds: the pointer on the line, and more to the text than the line shows.
    property bool wanted

    // The tip's text: as many lines as it shows at most, and, when the text goes on, a note that
    // the window's context menu copies it whole.
    component TipText: ColumnLayout {
        id: tip

        property string text

        spacing: 0

        PanelText {
            id: tipText
            objectName: "errorTipText"
            Layout.fillWidth: true
            text: tip.text
            size: Style.errorSize
            wrapMode: Text.Wrap
            maximumLineCount: Style.errorTipMaximumLines
            elide: Text.ElideRight
            color: Style.inkColor
        }

        PanelText {
            objectName: "errorTipNote"
            Layout.fillWidth: true
            visible: tipText.truncated
            text: "右键菜单「复制错误信息」可复制全文"
            size: Style.errorSize
            color: Style.secondaryText
        }
    }

    ToolTip {
        id: wholeText
        objectName: "errorToolTip"
        text: tipArea.firstLine
        visible: tipArea.wanted
        width: Math.min(implicitWidth, tipArea.Window.width - 2 * margins)
        x: (tipArea.width - width) / 2
        // Its shadow inside the window, as the lists' is.
        margins: Style.listEdgeMargin
        padding: Style.pickerTextPadding
        font.family: tipArea.line ? tipArea.line.font.family : Typeface.chineseFamily

        background: Rectangle {
            radius: Style.listRadius
            color: Style.controlFace
            border.width: Style.listOutlineWidth
            border.color: Qt.alpha(Style.systemGray, Style.listOutlineOpacity)

            PopupShadow {}
        }

        contentItem: TipText {
            text: tipArea.line ? tipArea.line.text : ""
        }
    }
}
