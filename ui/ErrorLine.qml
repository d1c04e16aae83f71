// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// The error line over the flexible space that keeps the footer at the bottom of the frame. The
// line is there only while there is a text, and leaves no gap otherwise. Its text never pushes
// the footer away: the stack counts only its first line, and it shows as many whole lines of its
// three as the height left over allows, the last one ending in "…" when the text goes on. What
// it cannot show shows over it while the pointer rests on it, and assistive technologies read
// the whole text.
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
    // What the stack keeps between the line and the section after it.
    property real spacing

    Layout.minimumHeight: implicitHeight
    implicitHeight: errorLine.visible ? errorLine.lineHeight + spacing : 0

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
        // Only as many lines as leave the spacing above the flexible space.
        maximumLineCount: Math.max(1, Math.min(Style.errorMaximumLines,
            Math.floor((area.height - area.spacing) / lineHeight + 0.01)))
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: area.firstLine
        AccessibleState.focusable: false

        HoverHandler {
            id: hover
        }

        // The text as far as the line has it, wrapped within the window, over the line. Taller
        // than the window, its end is cut; the window's context menu copies the whole text.
        ToolTip {
            id: wholeText
            objectName: "errorToolTip"
            text: errorLine.text
            visible: hover.hovered
                     && (errorLine.truncated || errorLine.text.length < area.text.length)
            width: Math.min(implicitWidth, errorLine.Window.width - 2 * margins)
            x: (errorLine.width - width) / 2
            font.family: errorLine.font.family
            // The style draws the tip's face, outline and shadow in these roles: the light
            // palette's, whatever the system's.
            palette.toolTipBase: Style.toolTipFace
            palette.toolTipText: Style.toolTipText
            palette.shadow: Style.toolTipShadow
            contentItem: PanelText {
                text: wholeText.text
                size: Style.errorSize
                wrapMode: Text.Wrap
                color: Style.toolTipText
            }
        }
    }
}
