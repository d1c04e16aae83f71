import QtQuick
import QtQuick.Controls
import Corvella.Control

// One window of the application: its own view with its own controller, which lives exactly as
// long as the window. The window cannot be resized: its content is always 360 × 390.
ApplicationWindow {
    id: window

    // Asks the application for another window like this one.
    signal newWindowRequested

    title: "Corvella"
    visible: true
    width: content.implicitWidth
    height: content.implicitHeight
    minimumWidth: content.implicitWidth
    maximumWidth: content.implicitWidth
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight

    ContentView {
        id: content
        anchors.fill: parent
        controller: PatchController {}
    }

    Shortcut {
        objectName: "newWindowCommand"
        sequences: [StandardKey.New]
        onActivated: window.newWindowRequested()
    }

    Shortcut {
        objectName: "closeCommand"
        sequences: [StandardKey.Close]
        onActivated: window.close()
    }

    Shortcut {
        objectName: "quitCommand"
        sequences: [StandardKey.Quit]
        onActivated: Qt.quit()
    }
}
