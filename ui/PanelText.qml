// SPDX-License-Identifier: MIT
import QtQuick
import Corvella

// A text of the panel: plain text in the panel's typeface, at a size in layout units, with every
// line exactly lineHeight tall.
Text {
    id: panelText

    // The size in layout units (logical pixels, like the 360 × 390 frame).
    property real size: 13
    // Qt turns font points into pixels at the screen's logical resolution: convert the size so
    // the text keeps its proportion to the window on every platform.
    function pointsFor(layoutSize: real): real {
        const dotsPerInch = Screen.logicalPixelDensity * 25.4;
        return dotsPerInch > 0 ? layoutSize * 72 / dotsPerInch : layoutSize;
    }

    // Qt spaces the lines lineHeight apart but gives the last one the face's own height (its
    // font's height, rounded up), which the CJK faces make much taller (their line gap is large).
    // The difference is taken off as padding, half above and half below, so that the letters sit
    // in the middle of their lines. It follows from the font alone, so it is known before the
    // text is first laid out: a padding that changed afterwards would lay the text out again.
    readonly property real lastLineExcess: Math.max(0, Math.ceil(FaceHeight.of(font)) - lineHeight)

    textFormat: Text.PlainText
    font.family: text.indexOf("·") >= 0 ? Typeface.family : Typeface.chineseFamily
    font.pointSize: pointsFor(size)
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * (wrapMode === Text.NoWrap ? Typeface.lineSpacing
                                                            : Typeface.wrappedLineSpacing))

    topPadding: -Math.floor(lastLineExcess / 2)
    bottomPadding: -Math.ceil(lastLineExcess / 2)
}
