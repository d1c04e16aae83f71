// SPDX-License-Identifier: MIT
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella

// A row with a label at its leading edge and a picker of presets at its trailing edge. The picker
// shows the selected case only: after the user's choice it shows the selected case again, which
// the choice will have changed, or not.
RowLayout {
    id: row

    required property string label
    // The cases, in the picker's order, each a map of "value" (the case), "id" and "label".
    required property var options
    required property int selected
    readonly property alias labelText: labelText
    readonly property alias picker: picker

    // The user chose the case.
    signal chosen(int value)

    spacing: Style.rowSpacing

    PanelText {
        id: labelText
        text: row.label
        size: Style.presetLabelSize
        font.weight: Font.Medium
        color: Style.inkColor
    }

    FlexibleSpace {}

    ComboBox {
        id: picker

        // Shows the selected case, from now on.
        function showSelected() {
            currentIndex = Qt.binding(() => count > 0 ? indexOfValue(row.selected) : -1);
        }

        Layout.preferredWidth: Style.pickerWidth
        model: row.options
        textRole: "label"
        valueRole: "value"
        font.family: Typeface.chineseFamily
        focusPolicy: Qt.StrongFocus
        Accessible.name: row.label
        Component.onCompleted: {
            showSelected();
            // The native list's options are in its popup, which takes its font from the window,
            // not from the picker. The window's own list sets the options' face itself, and is
            // made only when first opened.
            if (!Style.drawsOwnControls)
                popup.font.family = Typeface.chineseFamily;
        }
        onActivated: index => {
            row.chosen(valueAt(index));
            showSelected();
        }

        // A native picker shows the chosen option in a text field, which assistive technologies
        // would take for an editable text and could write over, showing what the controller does
        // not hold. It is read as the text it shows: a choice is made in the list only.
        Binding {
            target: picker.contentItem
            property: "Accessible.name"
            value: picker.displayText
        }
        Binding {
            target: picker.contentItem
            property: "AccessibleState.focusable"
            value: false
        }
    }
}
