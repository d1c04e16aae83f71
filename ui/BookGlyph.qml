// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Shapes

// A closed book with a letter on its cover: spine, cover and page edge as three filled pieces,
// the letter cut out of the cover. Drawn on a 20 × 22 grid and scaled to `size`, the height of
// the glyph as for a text of that font size.
Item {
    id: glyph

    property real size: 22
    property color color: "black"

    implicitWidth: 20 * size / 22
    implicitHeight: size
    // Multisampled so the small curves stay smooth with the hardware renderer.
    layer.enabled: true
    layer.samples: 4
    layer.smooth: true

    Shape {
        width: 20
        height: 22
        transform: Scale {
            xScale: glyph.size / 22
            yScale: glyph.size / 22
        }

        ShapePath {
            fillColor: glyph.color
            strokeColor: "transparent"
            strokeWidth: 0
            // The letter's outline leaves a hole in the cover and its counter fills again.
            fillRule: ShapePath.OddEvenFill

            PathSvg {
                // spine
                path: "M5.2,1.5 V20.5 H4.7 A2.2,2.2 0 0 1 2.5,18.3 V3.7 A2.2,2.2 0 0 1 4.7,1.5 Z"
                    // cover
                    + " M6,1.5 H15 A2.5,2.5 0 0 1 17.5,4 V13.5 A2.5,2.5 0 0 1 15,16 H6 Z"
                    // page edge
                    + " M6,16.9 H17.5 V18 A2.5,2.5 0 0 1 15,20.5 H6 Z"
                    // the letter A and its counter
                    + " M7.95,13 L10.75,4.6 H12.55 L15.35,13 H13.65 L12.95,10.9 H10.35 L9.65,13 Z"
                    + " M10.82,9.5 H12.48 L11.65,7 Z"
            }
        }
    }
}
