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

    // Its item reaches past the card's edge by whole units, and strokes the card's own edge: at
    // whole positions the item lies on whole pixels, and the stroke comes out alike on all four
    // sides, however wide it is.
    ContinuousRectangle {
        id: outline
        objectName: card.objectName + "Outline"
        readonly property real reach: Math.ceil(card.outlineWidth / 2)
        anchors.fill: parent
        anchors.margins: -reach
        radius: card.radius + reach
        color: "transparent"
        border.width: card.outlineWidth
        border.inset: reach
        border.color: card.outlineColor
    }
}
