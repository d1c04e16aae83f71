// SPDX-License-Identifier: MIT
import QtQuick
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
        // surface like the lists' and the menu's. Made while there is an error: the first frame
        // does not wait for it.
        Loader {
            id: tip
            anchors.fill: parent
            active: errorLine.visible
            source: "ErrorTip.qml"
        }

        Binding {
            target: tip.item
            when: tip.status === Loader.Ready
            property: "line"
            value: errorLine
        }

        Binding {
            target: tip.item
            when: tip.status === Loader.Ready
            property: "firstLine"
            value: area.firstLine
        }

        Binding {
            target: tip.item
            when: tip.status === Loader.Ready
            property: "wanted"
            value: hover.hovered && (errorLine.truncated || errorLine.text.length < area.text.length)
        }
    }
}
