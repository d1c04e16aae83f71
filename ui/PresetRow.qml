// SPDX-License-Identifier: MIT
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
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
        // The list's options are in the popup, which takes its font from the window, not from
        // the picker.
        font.family: Typeface.chineseFamily
        popup.font.family: Typeface.chineseFamily
        focusPolicy: Qt.StrongFocus
        Accessible.name: row.label
        Component.onCompleted: {
            showSelected();
            if (Style.drawsOwnControls)
                useOwnLook();
        }
        onActivated: index => {
            row.chosen(valueAt(index));
            showSelected();
        }

        // The style shows the chosen option in a text field, which assistive technologies would
        // take for an editable text and could write over, showing what the controller does not
        // hold. It is read as the text it shows: a choice is made in the list only.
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

        // Where the window draws its controls itself (Style.drawsOwnControls), the picker is a
        // rounded button with its text at the labels' size, and its list opens over it with the
        // selected case, marked, over the button. Elsewhere the style's native picker stays.
        // The list's column for the mark, before the options' text.
        readonly property real checkColumnWidth: Style.checkMarkSize + Style.rowSpacing

        readonly property Item ownBackground: Rectangle {
            implicitWidth: Style.pickerWidth
            implicitHeight: Style.pickerHeight
            radius: Style.pickerRadius
            color: picker.down
                   ? Qt.tint(Style.controlFace, Qt.alpha(Style.systemGray, Style.pressedOpacity))
                   : Style.controlFace
            border.width: 1
            border.color: Qt.alpha(Style.systemGray, Style.pickerOutlineOpacity)

            Rectangle {
                objectName: "focusRing"
                anchors.fill: parent
                anchors.margins: -Style.focusRingWidth
                radius: parent.radius + Style.focusRingWidth
                visible: picker.visualFocus
                color: "transparent"
                border.width: Style.focusRingWidth
                border.color: Qt.alpha(Style.highlight, Style.focusRingOpacity)
            }
        }

        readonly property Item ownContentItem: PanelText {
            leftPadding: Style.pickerTextPadding - picker.leftPadding
            text: picker.displayText
            size: Style.presetLabelSize
            color: Style.inkColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }

        // Up and down chevrons: the list opens around the button.
        readonly property Item ownIndicator: Shape {
            x: picker.mirrored ? Style.pickerTextPadding
                               : picker.width - width - Style.pickerTextPadding
            y: (picker.height - height) / 2
            implicitWidth: Style.checkMarkSize * 0.7
            implicitHeight: Style.checkMarkSize

            ShapePath {
                strokeColor: Style.secondaryText
                strokeWidth: 1.5
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin
                startX: 0
                startY: Style.checkMarkSize * 0.35
                PathLine { x: Style.checkMarkSize * 0.35; y: 0 }
                PathLine { x: Style.checkMarkSize * 0.7; y: Style.checkMarkSize * 0.35 }
                PathMove { x: 0; y: Style.checkMarkSize * 0.65 }
                PathLine { x: Style.checkMarkSize * 0.35; y: Style.checkMarkSize }
                PathLine { x: Style.checkMarkSize * 0.7; y: Style.checkMarkSize * 0.65 }
            }
        }

        readonly property Component ownDelegate: ItemDelegate {
            id: option

            required property int index
            required property var modelData

            width: ListView.view.width
            implicitHeight: Style.listRowHeight
            padding: 0
            leftPadding: Style.pickerTextPadding - Style.listPadding
            rightPadding: Style.pickerTextPadding
            text: modelData[picker.textRole]
            highlighted: picker.highlightedIndex === index
            hoverEnabled: picker.hoverEnabled

            contentItem: Row {
                spacing: 0

                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: picker.checkColumnWidth
                    height: Style.checkMarkSize

                    // The selected case's mark.
                    Shape {
                        objectName: "checkMark"
                        width: Style.checkMarkSize
                        height: Style.checkMarkSize
                        visible: option.index === picker.currentIndex

                        ShapePath {
                            strokeColor: Style.inkColor
                            strokeWidth: 1.6
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            joinStyle: ShapePath.RoundJoin
                            startX: Style.checkMarkSize * 0.1
                            startY: Style.checkMarkSize * 0.55
                            PathLine { x: Style.checkMarkSize * 0.4; y: Style.checkMarkSize * 0.85 }
                            PathLine { x: Style.checkMarkSize * 0.9; y: Style.checkMarkSize * 0.15 }
                        }
                    }
                }

                PanelText {
                    objectName: "optionText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: option.availableWidth - picker.checkColumnWidth
                    text: option.text
                    size: Style.presetLabelSize
                    color: Style.inkColor
                    elide: Text.ElideRight
                }
            }

            background: Rectangle {
                radius: Style.listRowRadius
                color: Qt.alpha(Style.highlight, option.highlighted ? Style.rowHighlightOpacity : 0)
            }
        }

        readonly property Item ownListSurface: Rectangle {
            radius: Style.listRadius
            color: Style.controlFace
            border.width: 1
            border.color: Qt.alpha(Style.systemGray, Style.listOutlineOpacity)

            // A soft shadow: outlines fading outwards.
            Repeater {
                model: 3

                Rectangle {
                    required property int index
                    z: -1
                    anchors.fill: parent
                    anchors.margins: -(index + 1)
                    anchors.topMargin: -index
                    radius: Style.listRadius + index + 1
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.alpha(Style.inkColor, Style.shadowOpacity * (3 - index))
                }
            }
        }

        // Puts the window's own parts in the style's picker. The style's list stays, only moved
        // and dressed: a second list over the picker's delegates would take them from the first.
        function useOwnLook() {
            background = ownBackground;
            contentItem = ownContentItem;
            indicator = ownIndicator;
            delegate = ownDelegate;
            // The list's text lines up with the button's, and the selected case lies over the
            // button.
            popup.x = Qt.binding(() => -checkColumnWidth);
            popup.y = Qt.binding(() => (height - Style.listRowHeight) / 2 - Style.listPadding
                                       - Math.max(0, currentIndex) * Style.listRowHeight);
            popup.width = Qt.binding(() => width + checkColumnWidth);
            popup.padding = Style.listPadding;
            popup.height = Qt.binding(() => popup.contentItem.implicitHeight
                                            + 2 * Style.listPadding);
            popup.background = ownListSurface;
            // The list makes its options when it is first shown, not with the window.
        }
    }
}
