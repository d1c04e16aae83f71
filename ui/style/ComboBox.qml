// SPDX-License-Identifier: MIT
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Corvella

// The window's picker: a rounded button with its text at the labels' size and up and down
// chevrons, whose list opens around it with the selected case, marked, over the button and its
// text lined up with the button's. The list is made when it first opens.
T.ComboBox {
    id: control

    // The list's column for the mark, before the options' text.
    readonly property real checkColumnWidth: Style.checkMarkSize + Style.rowSpacing

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    leftPadding: !mirrored || !indicator ? 0 : indicator.width
    rightPadding: mirrored || !indicator ? 0 : indicator.width

    background: Rectangle {
        implicitWidth: Style.pickerWidth
        implicitHeight: Style.pickerHeight
        radius: Style.pickerRadius
        // Tinted warm under the pointer, more while pressed.
        color: Qt.tint(Style.controlFace, Qt.alpha(Style.highlight,
                       control.pressed ? Style.pressedOpacity
                                       : control.hovered ? Style.hoverOpacity : 0))
        border.width: Style.pickerOutlineWidth
        border.color: Qt.alpha(Style.systemGray, Style.pickerOutlineOpacity)

        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -Style.focusRingWidth
            radius: parent.radius + Style.focusRingWidth
            // Not while the list is open over the button (down): the ring would show past it.
            visible: control.visualFocus && !control.down
            color: "transparent"
            border.width: Style.focusRingWidth
            border.color: Qt.alpha(Style.highlight, Style.focusRingOpacity)
        }
    }

    contentItem: PanelText {
        leftPadding: Style.pickerTextPadding - control.leftPadding
        text: control.displayText
        size: Style.presetLabelSize
        color: Style.inkColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    // Up and down chevrons: the list opens around the button.
    indicator: Item {
        x: control.mirrored ? Style.pickerTextPadding
                            : control.width - width - Style.pickerTextPadding
        y: (control.height - height) / 2
        implicitWidth: Style.chevronsWidth
        implicitHeight: Style.checkMarkSize

        Glyph {
            x: -reach
            y: -reach
            width: parent.width + 2 * reach
            height: parent.height + 2 * reach
            shape: Glyph.Chevrons
            lineWidth: Style.chevronsLineWidth
            color: Style.secondaryText
        }
    }

    delegate: T.ItemDelegate {
        id: option

        required property int index
        required property var modelData

        width: ListView.view.width
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Style.listRowHeight
        padding: 0
        leftPadding: Style.pickerTextPadding - Style.listPadding
        rightPadding: Style.pickerTextPadding
        text: control.textRole ? modelData[control.textRole] : modelData
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        // Read as an option of the list, checked while it is the picker's choice, focused as the
        // arrow keys reach it (the picker keeps the keyboard), and chosen by Press.
        checked: index === control.currentIndex
        Accessible.name: text
        AccessibleState.role: Accessible.ListItem
        AccessibleState.checkable: true
        AccessibleState.current: highlighted && control.popup.visible
        AccessibleState.onPressAction: clicked()

        contentItem: Row {
            spacing: 0

            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: control.checkColumnWidth
                height: Style.checkMarkSize

                // The selected case's mark.
                Glyph {
                    objectName: "checkMark"
                    x: -reach
                    y: -reach
                    width: Style.checkMarkSize + 2 * reach
                    height: Style.checkMarkSize + 2 * reach
                    visible: option.index === control.currentIndex
                    shape: Glyph.CheckMark
                    lineWidth: Style.checkMarkLineWidth
                    color: Style.inkColor
                }
            }

            PanelText {
                objectName: "optionText"
                anchors.verticalCenter: parent.verticalCenter
                width: option.availableWidth - control.checkColumnWidth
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

    // The list's text lines up with the button's, and the selected case lies over the button.
    popup: T.Popup {
        x: -control.checkColumnWidth
        y: (control.height - Style.listRowHeight) / 2 - Style.listPadding
           - Math.max(0, control.currentIndex) * Style.listRowHeight
        width: control.width + control.checkColumnWidth
        height: contentItem.implicitHeight + 2 * Style.listPadding
        // The options in the picker's face, not the window's.
        font: control.font
        topMargin: Style.listEdgeMargin
        bottomMargin: Style.listEdgeMargin
        padding: Style.listPadding

        contentItem: ListView {
            clip: true
            Accessible.role: Accessible.List
            Accessible.name: control.Accessible.name
            implicitHeight: contentHeight
            // The picker's options. Its type is in a module whose type information this system
            // may not have installed: the list takes it as its model either way.
            model: control.delegateModel // qmllint disable type
            currentIndex: control.highlightedIndex
            highlightRangeMode: ListView.ApplyRange
            highlightMoveDuration: 0
        }

        background: Rectangle {
            radius: Style.listRadius
            color: Style.controlFace
            border.width: Style.listOutlineWidth
            border.color: Qt.alpha(Style.systemGray, Style.listOutlineOpacity)

            PopupShadow {}
        }
    }
}
