// SPDX-License-Identifier: MIT
import QtQuick

// A text of the panel: plain text in the panel's typeface, at a size in layout units, with every
// line exactly lineHeight tall.
Text {
    id: panelText

    // The size in layout units (logical pixels, like the 360 × 390 frame).
    property real size: 13
    // Qt turns font points into pixels at the screen's logical resolution: convert the size so
    // the text keeps its proportion to the window on every platform.
    function pointsFor(layoutSize) {
        const dotsPerInch = Screen.logicalPixelDensity * 25.4;
        return dotsPerInch > 0 ? layoutSize * 72 / dotsPerInch : layoutSize;
    }

    // Qt spaces the lines lineHeight apart but gives the last one the face's own height, which
    // the CJK faces make much taller (their line gap is large). The difference is taken off as
    // padding, half above and half below, so that the letters sit in the middle of their lines.
    // It is the same for every text of a font, and is set once the text is laid out: as a
    // binding it would be read again while the new padding is laid out.
    function trimLastLine() {
        if (lineCount === 0)
            return;
        const faceHeight = implicitHeight - topPadding - bottomPadding - (lineCount - 1) * lineHeight;
        const excess = Math.max(0, faceHeight - lineHeight);
        const top = -Math.floor(excess / 2);
        const bottom = -(excess + top);
        if (topPadding !== top)
            topPadding = top;
        if (bottomPadding !== bottom)
            bottomPadding = bottom;
    }

    textFormat: Text.PlainText
    font.family: Typeface.family
    font.pointSize: pointsFor(size)
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * (wrapMode === Text.NoWrap ? Typeface.lineSpacing
                                                            : Typeface.wrappedLineSpacing))

    onImplicitHeightChanged: trimLastLine()
    onLineCountChanged: trimLastLine()
}
