// SPDX-License-Identifier: MIT
pragma Singleton
import QtQuick
import Corvella

// The panel's typeface. Every text of the panel is Chinese or sits beside Chinese, so all of it,
// Latin letters and digits included, comes from one Simplified Chinese family, named outright:
// left to the locale, a C or English locale gets the Japanese forms of the shared characters
// (启, 护, 运, 连, 退, 词) and Latin letters from an unrelated face. Named, the face still takes the
// forms of the process locale's language from Qt's text shaping, unless the application has taken
// that out of the locale's hands (AppShell::useLocaleIndependentShaping).
QtObject {
    readonly property string chineseFamily: Qt.platform.os === "osx" ? "PingFang SC"
                                                                     : "Noto Sans CJK SC"
    // What a text with a separator (" · ") asks for: the Chinese family, save for the middle
    // dot, which Noto Sans CJK draws as wide as a Chinese character, a hole between two phrases.
    // The separator's face draws it instead, at the width of the family's proportional Latin dot
    // (SeparatorFace). It is made to Noto Sans CJK's measure: PingFang SC goes alone. A text
    // without a middle dot asks for the Chinese family alone: every face a text asks for is a
    // font of its own to open and match at each size, which the window's first frame waits for.
    readonly property string family: Qt.platform.os === "osx" ? chineseFamily
                                                              : SeparatorFace.before(chineseFamily)

    // Line heights as multiples of the text's size. The CJK faces reserve a large line gap (Noto
    // Sans CJK's lines are 1.45 times the size); the design's lines are much tighter. A line that
    // stands alone needs room for its letters only; the lines of a wrapped text keep some air
    // between them, to be read one after the other.
    readonly property real lineSpacing: 1.15
    readonly property real wrappedLineSpacing: 1.25
}
