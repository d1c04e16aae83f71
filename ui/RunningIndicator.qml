// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Corvella

// Whether the editor runs: a dot and its text, read as one item, since the text says all the dot
// shows.
RowLayout {
    id: indicator

    property bool running

    spacing: Style.indicatorSpacing
    Accessible.role: Accessible.StaticText
    Accessible.name: runningText.text
    AccessibleState.focusable: false

    Rectangle {
        objectName: "runningDot"
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: Style.dotSize
        implicitHeight: Style.dotSize
        radius: Style.dotSize / 2
        color: indicator.running ? Style.systemGreen : Qt.alpha(Style.systemGray, Style.dotOffOpacity)
    }

    PanelText {
        id: runningText
        objectName: "runningText"
        Layout.alignment: Qt.AlignVCenter
        text: indicator.running ? "Antigravity 运行中" : "Antigravity 未运行"
        size: Style.footerTextSize
        color: Style.secondaryText
    }
}
