import QtQuick

// A message shown as plain text, wrapped at the item's width. A leading status symbol ("⚠️ " or
// "✅ ") is drawn by itself from the colour emoji font: Qt takes the warning sign from that font
// only when asked for it by name, and naming it for the whole text would spoil the letters and
// digits. Assistive technologies read the message as one text.
Item {
    id: message

    property string text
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

    implicitWidth: body.x + body.implicitWidth
    implicitHeight: Math.max(body.implicitHeight, symbolText.visible ? symbolText.implicitHeight : 0)

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    FontMetrics {
        id: bodyMetrics
        font: body.font
    }

    Text {
        id: symbolText
        objectName: "messageSymbol"
        visible: message.symbol !== ""
        anchors.baseline: body.baseline
        text: message.symbol
        textFormat: Text.PlainText
        font.family: Qt.platform.os === "osx" ? "Apple Color Emoji" : "Noto Color Emoji"
        font.pointSize: body.font.pointSize
        Accessible.ignored: true
    }

    Text {
        id: body
        objectName: "messageBody"
        // The symbol's blank becomes this gap, so that wrapped lines align with the first.
        x: symbolText.visible ? symbolText.implicitWidth + bodyMetrics.advanceWidth(" ") : 0
        width: message.width - x
        text: message.symbol !== "" ? message.text.slice(message.symbol.length + 1) : message.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
}
