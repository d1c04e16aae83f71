#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Writes CorvellaSeparator-{Regular,Medium,Bold}.ttf beside this script (python3-fonttools).
#
# The separator font holds one character, the middle dot (U+00B7), and comes before the panel's
# Chinese family in every text: the dot is drawn from it and everything else from the Chinese
# family. The Chinese faces draw the dot as wide as a Chinese character, which reads as a hole in
# "已开启 · 中文界面"; this one draws it at the width of the family's own proportional Latin dot
# (and its size and height in each weight). The vertical metrics are the Chinese family's
# (Noto Sans CJK), so that the lines, underlines and font metrics of a text stay what they were.
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS_PER_EM = 1000
# The Chinese family's vertical metrics.
ASCENT, DESCENT = 1160, -288
TYPO_ASCENT, TYPO_DESCENT = 880, -120
X_HEIGHT, CAP_HEIGHT = 543, 733
UNDERLINE_POSITION, UNDERLINE_THICKNESS = -125, 50
STRIKEOUT_POSITION, STRIKEOUT_SIZE = 325, 50

# Per weight: the dot's advance and the box of its round body (left, bottom, right, top).
WEIGHTS = [
    ("Regular", 400, 561, (211, 293, 343, 434)),
    ("Medium", 500, 574, (207, 286, 362, 449)),
    ("Bold", 700, 592, (203, 276, 386, 468)),
]


def dot(box):
    """An ellipse filling the box, as four quadratic arcs."""
    left, bottom, right, top = box
    cx, cy = (left + right) / 2, (bottom + top) / 2
    rx, ry = (right - left) / 2, (top - bottom) / 2
    k = 2**0.5 - 1  # the off-curve point of a quarter circle drawn as two quadratic arcs
    pen = TTGlyphPen(None)
    pen.moveTo((cx, bottom))
    pen.qCurveTo((cx + rx * k, bottom), (right, cy - ry * k), (right, cy))
    pen.qCurveTo((right, cy + ry * k), (cx + rx * k, top), (cx, top))
    pen.qCurveTo((cx - rx * k, top), (left, cy + ry * k), (left, cy))
    pen.qCurveTo((left, cy - ry * k), (cx - rx * k, bottom), (cx, bottom))
    pen.closePath()
    return pen.glyph()


def build(style, weight, advance, box, path):
    font = FontBuilder(UNITS_PER_EM, isTTF=True)
    font.setupGlyphOrder([".notdef", "periodcentered"])
    font.setupCharacterMap({0x00B7: "periodcentered"})
    font.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "periodcentered": dot(box)})
    font.setupHorizontalMetrics({".notdef": (0, 0), "periodcentered": (advance, box[0])})
    font.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT, lineGap=0)
    font.setupNameTable({
        "familyName": "Corvella Separator",
        "styleName": style,
        "fullName": f"Corvella Separator {style}",
        "psName": f"CorvellaSeparator-{style}",
        "copyright": "Drawn for Corvella",
    })
    font.setupOS2(
        usWeightClass=weight,
        fsSelection=0x40 if style == "Regular" else (0x20 if style == "Bold" else 0),
        sTypoAscender=TYPO_ASCENT, sTypoDescender=TYPO_DESCENT, sTypoLineGap=0,
        usWinAscent=ASCENT, usWinDescent=-DESCENT,
        sxHeight=X_HEIGHT, sCapHeight=CAP_HEIGHT,
        yStrikeoutPosition=STRIKEOUT_POSITION, yStrikeoutSize=STRIKEOUT_SIZE,
        ulUnicodeRange1=1 << 1,  # Latin-1 Supplement
        ulCodePageRange1=1 << 0,  # Latin 1
    )
    font.setupPost(underlinePosition=UNDERLINE_POSITION, underlineThickness=UNDERLINE_THICKNESS)
    # Dated at the epoch of the format, so that the files depend on this script only.
    font.updateHead(created=0, modified=0, macStyle=1 if style == "Bold" else 0)
    font.save(path)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    for style, weight, advance, box in WEIGHTS:
        build(style, weight, advance, box, here / f"CorvellaSeparator-{style}.ttf")
