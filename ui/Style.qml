// SPDX-License-Identifier: MIT
pragma Singleton
import QtQuick

// The window's look in one place: its palette, the system colours it uses beside it, and every
// size of its layout. Sizes are in layout units (logical pixels, like the 360 × 390 frame); so
// are the texts' sizes (PanelText). Every colour the window draws is one of these: none comes
// from the system palette, whose dark forms (Dark Mode, a dark desktop colour scheme) turn texts
// light, unreadable on the window's fixed light paper.
QtObject {
    // The palette: fixed, whatever the system's appearance.
    readonly property color warmPaper: Qt.rgba(0.969, 0.961, 0.941, 1)
    readonly property color cardBg: Qt.rgba(0.988, 0.988, 0.984, 1)
    readonly property color waxRed: Qt.rgba(0.478, 0.122, 0.102, 1)
    readonly property color warmOrange: Qt.rgba(0.851, 0.467, 0.341, 1)
    readonly property color inkColor: Qt.rgba(0.08, 0.08, 0.08, 1)
    // Secondary text, and the marks drawn like it (a picker's chevrons, a menu's shortcuts):
    // black at half opacity, the light system palette's placeholder text.
    readonly property color secondaryText: Qt.rgba(0, 0, 0, 128 / 255)

    // The usual system tints; gray is always used at a reduced opacity.
    readonly property color systemRed: Qt.rgba(1, 0.231, 0.188, 1)
    readonly property color systemGreen: Qt.rgba(0.204, 0.78, 0.349, 1)
    readonly property color systemGray: Qt.rgba(0.557, 0.557, 0.576, 1)
    // The system's separator, for dividers: black at a tenth, lighter than a menu's separator.
    readonly property color separator: Qt.rgba(0, 0, 0, 0.1)

    // The frame, and the stack of sections inside its padding.
    readonly property real frameWidth: 360
    readonly property real frameHeight: 390
    readonly property real framePadding: 20
    readonly property real sectionSpacing: 18
    // The toolkit's default spacing: between the items of a row, and the least a flexible space
    // in a row keeps.
    readonly property real rowSpacing: 8

    // Header.
    readonly property real headerTopPadding: 6
    readonly property real headerSpacing: 6
    readonly property real symbolSize: 22
    readonly property real titleSize: 20
    readonly property real subtitleSize: 11.5

    // Switch card.
    readonly property real switchCardRadius: 12
    readonly property real switchCardPadding: 16
    readonly property real switchCardSpacing: 14
    readonly property real switchCardOutlineWidth: 1.5
    readonly property real switchCardOutlineOnOpacity: 0.45
    readonly property real switchCardOutlineOffOpacity: 0.2
    readonly property real switchTitleSpacing: 4
    readonly property real switchTitleSize: 16
    readonly property real onOffSize: 12
    readonly property real statusSize: 11.5
    readonly property real spinnerFrameWidth: 48
    readonly property real spinnerFrameHeight: 26
    readonly property real spinnerScale: 0.8
    readonly property real switchScale: 1.15

    // Presets card.
    readonly property real presetsCardRadius: 10
    readonly property real presetsCardPadding: 14
    readonly property real presetsCardSpacing: 10
    readonly property real presetsCardOutlineWidth: 1
    readonly property real presetsCardOutlineOpacity: 0.18
    readonly property real presetLabelSize: 12.5
    readonly property real pickerWidth: 150

    // Error line.
    readonly property real errorSize: 11
    readonly property int errorMaximumLines: 3
    // The lines the tip over the error line shows at most, before the note on copying it whole.
    readonly property int errorTipMaximumLines: 6

    // Footer.
    readonly property real footerSpacing: 10
    readonly property real indicatorSpacing: 5
    readonly property real dotSize: 7
    readonly property real dotOffOpacity: 0.5
    readonly property real footerTextSize: 11
    // How far the fonts link's warm patch reaches past its text while it is pressed.
    readonly property real linkPatchPadding: 2

    // The controls, where the window draws them itself (its own controls' style, ui/style/):
    // everywhere but macOS, whose native controls stay. One warm highlight marks the keyboard
    // focus (a ring) and the row under the pointer or the arrow keys in a list or a menu (faintly,
    // so that its ink text still reads).
    readonly property bool drawsOwnControls: Qt.platform.os !== "osx"
    // The face of a control: the switch's knob, a picker's button, an open list, the menu.
    readonly property color controlFace: Qt.rgba(1, 1, 1, 1)
    // The warm highlight over a face while it is pressed, and, fainter, under the pointer.
    readonly property real pressedOpacity: 0.12
    readonly property real hoverOpacity: 0.06
    readonly property color highlight: waxRed
    readonly property real rowHighlightOpacity: 0.12
    readonly property real focusRingOpacity: 0.55
    readonly property real focusRingWidth: 2
    // The switch, in the size class of the macOS one, before switchScale: a pill track and a
    // round knob, tinted waxRed when on and system gray when off.
    readonly property real switchTrackWidth: 38
    readonly property real switchTrackHeight: 22
    readonly property real switchKnobInset: 2
    readonly property real switchOffOpacity: 0.35
    readonly property real switchPadding: 6
    readonly property real switchSpacing: 6
    readonly property real switchKnobOutlineWidth: 0.5
    // The ink over the track under the pointer and while pressed.
    readonly property real switchHoverShade: 0.08
    readonly property real switchPressedShade: 0.16
    // The knob's shadow: the knob grown by the spread, moved down by the offset, in ink at the
    // opacity.
    readonly property real knobShadowSpread: 0.5
    readonly property real knobShadowOffset: 1
    readonly property real knobShadowOpacity: 0.15
    // The knob's slide and the track's change of tint, in milliseconds.
    readonly property int switchToggleDuration: 120
    // A picker's button and its open list, and the context menu.
    readonly property real pickerHeight: 24
    readonly property real pickerRadius: 6
    readonly property real pickerTextPadding: 8
    readonly property real pickerOutlineWidth: 1
    readonly property real pickerOutlineOpacity: 0.35
    // The button's up and down chevrons, as tall as a check mark.
    readonly property real chevronsWidth: checkMarkSize * 0.7
    readonly property real chevronsLineWidth: 1.5
    readonly property real listRadius: 8
    readonly property real listPadding: 4
    // The least room an open list leaves between itself and the window's top and bottom edges.
    readonly property real listEdgeMargin: 6
    readonly property real listRowHeight: 24
    readonly property real listRowRadius: 4
    readonly property real listOutlineWidth: 1
    readonly property real listOutlineOpacity: 0.3
    readonly property real checkMarkSize: 10
    readonly property real checkMarkLineWidth: 1.6
    readonly property real menuWidth: 200
    // The menu's least gap between a command and its shortcut.
    readonly property real menuShortcutSpacing: 24
    // The shadow under an open list and the menu (PopupShadow): shadowSpread outlines, one layout
    // unit apart, each shadowOpacity lighter than the one inside it.
    readonly property int shadowSpread: 3
    readonly property real shadowOpacity: 0.06
    // The spinner: waxRed spokes fading round a circle.
    readonly property real spinnerSize: 32
    readonly property int spinnerSpokes: 12
    readonly property real spinnerSpokeWidth: spinnerSize / 12
    readonly property real spinnerSpokeLength: spinnerSize * 0.28
    readonly property real spinnerPadding: 6
    // One turn, in milliseconds.
    readonly property int spinnerTurnDuration: 1000
}
