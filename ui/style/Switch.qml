// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Templates as T
import Corvella

// The window's switch: a pill track, tinted waxRed when on and system gray when off, with a
// round knob, in the size class of the macOS switch. It draws no label: the window's switch has
// its label beside it. It does not flip itself: a click or Space asks, and the position
// is whatever the window binds "checked" to (the controller's state), so that it changes once,
// when that state does, and never back and forth.
T.AbstractButton {
    id: control

    // Where the knob stands: 0 off, 1 on, mirrored right to left.
    readonly property real visualPosition: checked !== mirrored ? 1 : 0

    checkable: false

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitIndicatorWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: Style.switchPadding
    spacing: Style.switchSpacing

    indicator: Rectangle {
        objectName: "switchTrack"
        x: control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: Style.switchTrackWidth
        implicitHeight: Style.switchTrackHeight
        radius: height / 2
        color: control.checked ? Style.waxRed : Qt.alpha(Style.systemGray, Style.switchOffOpacity)

        Behavior on color {
            ColorAnimation { duration: Style.switchToggleDuration }
        }

        // The track darkens a little under the pointer, more while pressed.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Qt.alpha(Style.inkColor, control.pressed ? Style.switchPressedShade
                                            : control.hovered ? Style.switchHoverShade : 0)
        }

        Rectangle {
            objectName: "switchKnob"
            readonly property real travel: parent.width - width - 2 * Style.switchKnobInset
            x: Style.switchKnobInset + control.visualPosition * travel
            y: Style.switchKnobInset
            width: parent.height - 2 * Style.switchKnobInset
            height: width
            radius: width / 2
            // Tinted warm while pressed, as a picker's face is.
            color: Qt.tint(Style.controlFace,
                           Qt.alpha(Style.highlight, control.pressed ? Style.pressedOpacity : 0))
            border.width: Style.switchKnobOutlineWidth
            border.color: Style.separator

            // Its soft shadow, under it, falling a little below it.
            Rectangle {
                objectName: "switchKnobShadow"
                z: -1
                x: -Style.knobShadowSpread
                y: -Style.knobShadowSpread + Style.knobShadowOffset
                width: parent.width + 2 * Style.knobShadowSpread
                height: width
                radius: width / 2
                color: Qt.alpha(Style.inkColor, Style.knobShadowOpacity)
            }

            Behavior on x {
                enabled: !control.down
                NumberAnimation {
                    duration: Style.switchToggleDuration
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -Style.focusRingWidth
            radius: height / 2
            visible: control.visualFocus
            color: "transparent"
            border.width: Style.focusRingWidth
            border.color: Qt.alpha(Style.highlight, Style.focusRingOpacity)
        }
    }
}
