import QtQuick
import QtQuick.Layouts

// The error line over the flexible space that keeps the footer at the bottom of the frame. The
// line is there only while there is a text, and leaves no gap otherwise. Its text never pushes
// the footer away: the stack counts only its first line, and it shows as many whole lines of its
// three as the height left over allows, the last one ending in "…" when the text goes on.
Item {
    id: area

    property string text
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
        Accessible.name: text
    }
}
