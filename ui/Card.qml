// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts
import Corvella

// A rounded card on the window's paper, its corners continuous curves: what it holds is stacked
// in a column inside its padding, and its outline is stroked centred on its edge, over it. The
// column and the outline are named after the card: "<card>Content" and "<card>Outline".
ContinuousRectangle {
    id: card

    property real padding
    property alias spacing: content.spacing
    property real outlineWidth
    property color outlineColor
    default property alias contentData: content.data

    implicitHeight: content.implicitHeight + 2 * padding
    color: Style.cardBg

    ColumnLayout {
        id: content
        objectName: card.objectName + "Content"
        anchors.fill: parent
        anchors.margins: card.padding
    }

    ContinuousRectangle {
        id: outline
        objectName: card.objectName + "Outline"
        anchors.fill: parent
        anchors.margins: -border.width / 2
        radius: card.radius + border.width / 2
        color: "transparent"
        border.width: card.outlineWidth
        border.color: card.outlineColor
    }
}
