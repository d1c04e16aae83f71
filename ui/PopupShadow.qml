// SPDX-License-Identifier: MIT
import QtQuick
import Corvella

// The soft shadow of a popup's surface with the lists' corners (a picker's open list, the context
// menu): outlines one layout unit wide and one apart, fading outwards, reaching one unit less above
// the surface than beside and below it. A child of the surface, which it fills, drawn under it.
Item {
    anchors.fill: parent
    z: -1

    Repeater {
        model: Style.shadowSpread

        Rectangle {
            required property int index
            anchors.fill: parent
            anchors.margins: -(index + 1)
            anchors.topMargin: -index
            radius: Style.listRadius + index + 1
            color: "transparent"
            border.width: 1
            border.color: Qt.alpha(Style.inkColor, Style.shadowOpacity * (Style.shadowSpread - index))
        }
    }
}
