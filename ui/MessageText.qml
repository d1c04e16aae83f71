// SPDX-License-Identifier: MIT
import QtQuick
import Corvella

// A message shown as plain text, wrapped at the item's width. A leading status symbol ("⚠️ " or
// "✅ ") is drawn by itself from the colour emoji font: Qt takes the warning sign from that font
// only when asked for it by name, and naming it for the whole text would spoil the letters and
// digits. The text's first line starts after the symbol and its blank; the lines after it start
// at the leading edge, as the lines of a single text do. Assistive technologies read the message
// as one text.
Item {
    id: message

    property string text
    // The size in layout units, as for a PanelText.
    property alias size: body.size
    property alias font: body.font
    property alias color: body.color

    // The symbols a message may start with, each followed by a blank.
    readonly property var leadingSymbols: ["⚠️", "✅"]
    readonly property string symbol: {
        for (const candidate of leadingSymbols) {
            if (text.startsWith(candidate + " "))
                return candidate;
        }
        return "";
    }
    // Where the first line's text starts: after the symbol and the blank it came with.
    readonly property real firstLineIndent: symbolText.visible
        ? symbolText.implicitWidth + bodyMetrics.advanceWidth(" ") : 0

    implicitWidth: firstLineIndent + body.implicitWidth
    implicitHeight: body.implicitHeight

    // The body is laid out when its text changes, which can be before the symbol's width is
    // known: lay it out again for the indent that holds.
    onFirstLineIndentChanged: body.forceLayout()

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    AccessibleState.focusable: false

    FontMetrics {
        id: bodyMetrics
        font: body.font
    }

    PanelText {
        id: symbolText
        objectName: "messageSymbol"
        visible: message.symbol !== ""
        anchors.baseline: body.baseline
        text: message.symbol
        // The colour emoji font only while there is a symbol to draw: even an empty text opens
        // its font, and that one is large.
        font.family: message.symbol === "" ? Typeface.chineseFamily
                                           : Qt.platform.os === "osx" ? "Apple Color Emoji"
                                                                      : "Noto Color Emoji"
        size: body.size
    }

    PanelText {
        id: body
        objectName: "messageBody"
        width: message.width
        text: message.symbol !== "" ? message.text.slice(message.symbol.length + 1) : message.text
        wrapMode: Text.Wrap
        // Placed by the handler below, the last line is as tall as its letters rather than the
        // face: its excess is measured, and taken off, once the text is laid out.
        onImplicitHeightChanged: trimLastLine()
        onLineCountChanged: trimLastLine()

        function trimLastLine() {
            if (lineCount === 0)
                return;
            const lastLine = implicitHeight - topPadding - bottomPadding - (lineCount - 1) * lineHeight;
            const excess = Math.max(0, lastLine - lineHeight);
            const top = -Math.floor(excess / 2);
            const bottom = -(excess + top);
            if (topPadding !== top)
                topPadding = top;
            if (bottomPadding !== bottom)
                bottomPadding = bottom;
        }

        // The first line starts after the symbol, the others at the leading edge. Each line
        // starts at the top of its height, as it does without a custom layout.
        onLineLaidOut: line => {
            line.y = line.number * lineHeight;
            if (line.number === 0) {
                line.x += message.firstLineIndent;
                line.width -= message.firstLineIndent;
            }
        }
    }
}
