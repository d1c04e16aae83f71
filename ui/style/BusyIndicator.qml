// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Templates as T
import Corvella

// The window's spinner: waxRed spokes, fading round the circle as it turns.
T.BusyIndicator {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: Style.spinnerPadding

    contentItem: Item {
        implicitWidth: Style.spinnerSize
        implicitHeight: Style.spinnerSize
        visible: control.running

        Item {
            objectName: "spokes"
            anchors.fill: parent

            // Each spoke turned about the centre, fading round the circle.
            Repeater {
                model: Style.spinnerSpokes

                Item {
                    required property int index
                    width: parent.width
                    height: parent.height
                    rotation: -index * 360 / Style.spinnerSpokes
                    opacity: 1 - index / Style.spinnerSpokes

                    Rectangle {
                        x: (parent.width - width) / 2
                        width: Style.spinnerSpokeWidth
                        height: Style.spinnerSpokeLength
                        radius: width / 2
                        color: Style.waxRed
                    }
                }
            }

            RotationAnimator on rotation {
                running: control.running
                from: 0
                to: 360
                duration: Style.spinnerTurnDuration
                loops: Animation.Infinite
            }
        }
    }
}
