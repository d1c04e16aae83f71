import QtQuick
import QtQuick.Controls
import Corvella.Control

ApplicationWindow {
    width: 360
    height: 390
    visible: true
    title: "Corvella"

    PatchController { id: controller }

    Text {
        anchors.fill: parent
        anchors.margins: 20
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: controller.statusMessage
    }
}
