// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Shapes

// A rectangle whose corners follow a continuous curve, as the system's cards have, rather than a
// circular arc: the curve leaves each edge 1.53 radii before the corner and bends ever more
// sharply, so that the edge flows into the corner without the visible kink where a circular arc
// meets a straight line. It paints as a Rectangle does: filled with `color`, with its border
// inside its edge, and its children over both.
Item {
    id: rectangle

    property real radius
    property color color: "white"
    readonly property Border border: Border {}

    component Border: QtObject {
        property real width
        property color color: "black"
    }

    // One corner, as it is commonly measured from the system's own: how far the curve reaches
    // along each edge, and its steps from there to the next edge, each point given as [back
    // along the edge the curve leaves, along the edge it goes on to], in radii from the corner.
    // A curve is two control points and its end, a straight piece its end alone.
    readonly property real cornerReach: 1.52866483
    readonly property var cornerSteps: [
        [[1.08849323, 0], [0.86840689, 0], [0.66993427, 0.065496]],
        [[0.63149399, 0.074911]],
        [[0.37282392, 0.16905899], [0.16905899, 0.37282392], [0.074911, 0.63149399]],
        [[0.065496, 0.66993427]],
        [[0, 0.86840689], [0, 1.08849323], [0, cornerReach]]
    ]

    // The outline of the box (left, top, width, height) with corners of the radius, clockwise
    // from the top edge, as an SVG path. A radius too large for the box is made as large as fits.
    function outlinePath(left, top, width, height, radius) {
        const r = Math.max(0, Math.min(radius, Math.min(width, height) / 2 / cornerReach));
        const right = left + width;
        const bottom = top + height;
        // Each corner: its point, the way back along the edge that reaches it, and the way on.
        const corners = [
            { x: right, y: top, back: [-1, 0], on: [0, 1] },
            { x: right, y: bottom, back: [0, -1], on: [-1, 0] },
            { x: left, y: bottom, back: [1, 0], on: [0, -1] },
            { x: left, y: top, back: [0, 1], on: [1, 0] }
        ];
        const at = (corner, point) => {
            const x = corner.x + r * (point[0] * corner.back[0] + point[1] * corner.on[0]);
            const y = corner.y + r * (point[0] * corner.back[1] + point[1] * corner.on[1]);
            return x.toFixed(3) + " " + y.toFixed(3);
        };
        let path = "M " + at(corners[3], [0, cornerReach]);
        for (const corner of corners) {
            path += " L " + at(corner, [cornerReach, 0]);
            for (const step of cornerSteps)
                path += (step.length === 3 ? " C " : " L ") + step.map(p => at(corner, p)).join(" ");
        }
        return path + " Z";
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        // Multisampled so that the curves stay smooth with the hardware renderer.
        layer.enabled: true
        layer.samples: 4
        layer.smooth: true

        ShapePath {
            fillColor: rectangle.color
            strokeColor: rectangle.border.width > 0 ? rectangle.border.color : "transparent"
            strokeWidth: rectangle.border.width
            // The border lies inside the edge: its middle runs half its width in.
            PathSvg {
                path: {
                    const inset = rectangle.border.width / 2;
                    return rectangle.outlinePath(inset, inset, rectangle.width - 2 * inset,
                                                 rectangle.height - 2 * inset,
                                                 rectangle.radius - inset);
                }
            }
        }
    }
}
