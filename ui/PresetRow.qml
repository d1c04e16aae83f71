import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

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
        // The list's options are in the popup, which takes its font from the window, not from
        // the picker.
        font.family: Typeface.family
        popup.font.family: Typeface.family
        focusPolicy: Qt.StrongFocus
        Accessible.name: row.label
        Component.onCompleted: showSelected()
        onActivated: index => {
            row.chosen(valueAt(index));
            showSelected();
        }
    }
}
