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

        // The key whose press opened the list, until it is released.
        property int keyThatOpened: 0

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
        // Read as a picker that opens: Press opens or closes its list.
        AccessibleState.focusable: true
        AccessibleState.expandable: true
        AccessibleState.expanded: popup.visible
        AccessibleState.onPressAction: popup.visible ? popup.close() : popup.open()

        // The keys of a closed picker, as desktop pickers have them: the arrows (with or without
        // Alt), F4, Return and Enter open the list (Space too, as the control has it), and no key
        // picks another preset behind a closed list. Once open, the list has the keys. Return
        // opens on its press: its release, which the control takes for a choice in the open list,
        // is not passed on.
        Keys.onPressed: event => {
            if (popup.visible)
                return;
            switch (event.key) {
            case Qt.Key_Down:
            case Qt.Key_Up:
            case Qt.Key_F4:
            case Qt.Key_Return:
            case Qt.Key_Enter:
                if (!event.isAutoRepeat) {
                    keyThatOpened = event.key;
                    popup.open();
                }
                event.accepted = true;
                break;
            case Qt.Key_Home:
            case Qt.Key_End:
            case Qt.Key_PageUp:
            case Qt.Key_PageDown:
                event.accepted = true;
                break;
            default:
                // A letter would pick the first preset that starts with it.
                if (event.text.trim().length > 0
                        && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)))
                    event.accepted = true;
                break;
            }
        }
        Keys.onReleased: event => {
            if (event.key === keyThatOpened && !event.isAutoRepeat) {
                keyThatOpened = 0;
                event.accepted = true;
            }
        }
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
