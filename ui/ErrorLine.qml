// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// The error line at the top of the flexible space that keeps the footer at the bottom of the
// frame: it takes its room from that space, which, being empty, keeps no spacing of its own
// below the line; the stack's spacing keeps the line a section's spacing from the presets card
// above and from the footer below. The line is there only while there is a text, and leaves no
// gap otherwise. Its text never pushes the footer away: the stack counts only its first line, and
// it shows as many whole lines of its three as the space allows, the last one ending in "…" when
// the text goes on. More of it shows over it while the pointer rests on it.
Item {
    id: area

    property string text
    // The text's first line, as assistive technologies read the line: a script's whole output
    // would be read out, and sent along with every change, at each turn. The whole text stays
    // within reach of the window's copy command and the tool tip.
    readonly property string firstLine: {
        const end = text.indexOf("\n");
        const line = text.substring(0, end < 0 ? Math.min(text.length, 4096) : Math.min(end, 4096));
        return line.length > 400 ? line.substring(0, 400) + "…" : line;
    }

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

    Layout.minimumHeight: implicitHeight
    implicitHeight: errorLine.visible ? errorLine.lineHeight : 0

    PanelText {
        id: errorLine
        objectName: "errorLine"

        width: parent.width
        visible: area.text.length > 0
        // Three lines never need more than the text's start, and laying out a script's whole
        // output (megabytes of it) would freeze the window.
        text: area.text.substring(0, 4096)
        size: Style.errorSize
        color: Style.systemRed
        wrapMode: Text.Wrap
        // Only as many lines as the space holds.
        maximumLineCount: Math.max(1, Math.min(Style.errorMaximumLines,
            Math.floor(area.height / lineHeight + 0.01)))
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: area.firstLine
        AccessibleState.focusable: false

        HoverHandler {
            id: hover
        }

        // The text as far as the line has it, wrapped within the window, over the line, on a
        // surface like the lists' and the menu's. A few lines at most: a longer text ends in "…"
        // and a note that the window's context menu copies it whole.
        ToolTip {
            id: wholeText
            objectName: "errorToolTip"
            // What assistive technologies read of the tip, and send along with every change: the
            // error's first line. The tip shows more of it.
            text: area.firstLine
            visible: hover.hovered
                     && (errorLine.truncated || errorLine.text.length < area.text.length)
            width: Math.min(implicitWidth, errorLine.Window.width - 2 * margins)
            x: (errorLine.width - width) / 2
            // Its shadow inside the window, as the lists' is.
            margins: Style.listEdgeMargin
            padding: Style.pickerTextPadding
            font.family: errorLine.font.family

            background: Rectangle {
                radius: Style.listRadius
                color: Style.controlFace
                border.width: Style.listOutlineWidth
                border.color: Qt.alpha(Style.systemGray, Style.listOutlineOpacity)

                PopupShadow {}
            }

            contentItem: TipText {
                text: errorLine.text
            }
        }
    }
}
