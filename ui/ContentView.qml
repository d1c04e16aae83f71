// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella
import Corvella.Control

// The content of one window. It shows the controller's observable properties and hands the
// user's actions to it: every text, colour and choice of element below follows from one of the
// controller's properties, and the view keeps no state of its own. Its look is in Style.
Item {
    id: view

    required property PatchController controller

    readonly property url fontsLink: "https://github.com/be5invis/Sarasa-Gothic/releases"

    implicitWidth: frame.width
    implicitHeight: frame.height

    // Fills the whole content area, whatever the window's size.
    Rectangle {
        anchors.fill: parent
        color: Style.warmPaper
    }

    // Says a run's outcome to assistive technologies, once, after the run: an alert that shows
    // with the new status, or the error line's first line.
    Item {
        id: runOutcome
        objectName: "runOutcome"

        property string outcome

        function announce(text: string) {
            outcome = text;
            visible = true;
        }

        visible: false
        Accessible.role: Accessible.AlertMessage
        Accessible.name: outcome
    }

    Item {
        id: frame
        width: Style.frameWidth
        height: Style.frameHeight
        anchors.centerIn: parent

        // The stack lays out within the padded frame, its flexible space taking up what the
        // sections leave. Should they need more height than that even with the error line down
        // to its first line, the stack grows upwards: the footer keeps its place over the
        // bottom padding, and the header gives way into the top padding. Only a stack taller
        // than the frame less its bottom padding reaches into that padding, keeping the header
        // whole as long as the whole frame holds the stack; past that the footer stays whole at
        // the bottom and the header gives way at the top.
        ColumnLayout {
            id: sections
            objectName: "sections"
            x: Style.framePadding
            y: Math.max(Math.min(0, parent.height - height),
                        parent.height - Style.framePadding - height)
            width: parent.width - 2 * Style.framePadding
            height: Math.max(parent.height - 2 * Style.framePadding, implicitHeight)
            spacing: Style.sectionSpacing

            ColumnLayout {
                objectName: "header"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Style.headerTopPadding
                spacing: Style.headerSpacing

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Style.rowSpacing

                    Glyph {
                        objectName: "headerSymbol"
                        Layout.alignment: Qt.AlignVCenter
                        shape: Glyph.Book
                        // The height of the glyph as for a text of that font size.
                        implicitWidth: Style.symbolSize * 20 / 22
                        implicitHeight: Style.symbolSize
                        color: Style.waxRed
                    }

                    PanelText {
                        objectName: "title"
                        Layout.alignment: Qt.AlignVCenter
                        text: "Corvella"
                        size: Style.titleSize
                        font.weight: Font.Bold
                        color: Style.inkColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        AccessibleState.focusable: false
                    }
                }

                PanelText {
                    objectName: "subtitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标"
                    size: Style.subtitleSize
                    color: Style.secondaryText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    AccessibleState.focusable: false
                }
            }

            Card {
                objectName: "switchCard"
                Layout.fillWidth: true
                radius: Style.switchCardRadius
                padding: Style.switchCardPadding
                spacing: Style.switchCardSpacing
                outlineWidth: Style.switchCardOutlineWidth
                outlineColor: view.controller.isEnabled
                              ? Qt.alpha(Style.waxRed, Style.switchCardOutlineOnOpacity)
                              : Qt.alpha(Style.systemGray, Style.switchCardOutlineOffOpacity)

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Style.rowSpacing

                    ColumnLayout {
                        Layout.alignment: Qt.AlignVCenter
                        spacing: Style.switchTitleSpacing

                        PanelText {
                            objectName: "switchTitle"
                            text: "开启汉化"
                            size: Style.switchTitleSize
                            font.weight: Font.DemiBold
                            color: Style.inkColor
                        }

                        PanelText {
                            id: onOffLine
                            objectName: "onOffLine"
                            text: view.controller.isEnabled ? "已开启 · 中文界面 + 暖纸主题"
                                                            : "已关闭 · 原版英文界面"
                            size: Style.onOffSize
                            color: view.controller.isEnabled ? Style.waxRed : Style.secondaryText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            AccessibleState.focusable: false
                        }
                    }

                    FlexibleSpace {}

                    // While a run is busy the spinner stands where the switch was. Assistive
                    // technologies read it as the run's progress, named by its status.
                    Item {
                        objectName: "spinnerFrame"
                        Layout.alignment: Qt.AlignVCenter
                        visible: view.controller.isBusy
                        implicitWidth: Style.spinnerFrameWidth
                        implicitHeight: Style.spinnerFrameHeight

                        Loader {
                            id: spinnerLoader
                            anchors.centerIn: parent
                            active: parent.visible
                            sourceComponent: BusyIndicator {
                                id: spinner
                                objectName: "spinner"
                                running: true
                                scale: Style.spinnerScale
                                // Holds the keyboard focus for the switch while the run lasts.
                                focus: true
                                AccessibleState.role: Accessible.ProgressBar
                                AccessibleState.busy: true
                                AccessibleState.focusable: true
                            }
                        }

                        Binding {
                            target: spinnerLoader.item
                            when: spinnerLoader.item !== null
                            property: "Accessible.name"
                            value: view.controller.statusMessage
                        }
                    }

                    // The switch takes the room its drawn track takes once scaled, so that the
                    // track ends where the divider and the pickers end; the control's own
                    // padding reaches past it.
                    Item {
                        objectName: "switchFrame"
                        Layout.alignment: Qt.AlignVCenter
                        visible: !view.controller.isBusy
                        implicitWidth: enableSwitch.indicator.width * enableSwitch.scale
                        implicitHeight: enableSwitch.implicitHeight

                        Switch {
                            id: enableSwitch
                            objectName: "enableSwitch"

                            // How the switch last got the keyboard focus, kept while the spinner
                            // holds it for the switch.
                            property int focusReasonBeforeRun: Qt.OtherFocusReason

                            // Places the scaled track's right end at the frame's right edge.
                            x: parent.width - width / 2
                               - (indicator.x + indicator.width - width / 2) * scale
                            anchors.verticalCenter: parent.verticalCenter
                            scale: Style.switchScale
                            // Asks the controller for the other position.
                            function flip() {
                                view.controller.toggleEnabled(!view.controller.isEnabled);
                            }

                            focusPolicy: Qt.StrongFocus
                            palette.highlight: Style.waxRed
                            checked: view.controller.isEnabled
                            Accessible.name: "开启汉化"
                            Accessible.description: onOffLine.text
                            // A switch whatever control draws it, and flipped by assistive
                            // technology as by the pointer: its position changes once, when
                            // the run has changed the controller's state.
                            AccessibleState.role: Accessible.CheckBox
                            AccessibleState.checkable: true
                            AccessibleState.focusable: true
                            AccessibleState.onToggleAction: flip()
                            AccessibleState.onPressAction: flip()
                            // The window's own switch does not flip itself: a click or Space
                            // asks the controller, and the switch shows the controller's state
                            // only.
                            onClicked: {
                                if (!checkable)
                                    flip();
                            }
                            // A switch that flips itself (the native one on macOS) goes back at
                            // once, having asked the controller for the position it was moved to.
                            onCheckedChanged: {
                                if (checked === view.controller.isEnabled)
                                    return;
                                const requested = checked;
                                checked = Qt.binding(() => view.controller.isEnabled);
                                view.controller.toggleEnabled(requested);
                            }
                        }
                    }
                }

                // Hidden, the switch would keep the keyboard focus where nobody sees it, and
                // hand Space to a busy controller: the spinner holds the focus for it during the
                // run. Once the run is over and its outcome is in the controller's state (so
                // that the switch is read with its new position), it gives the focus back, unless
                // the user has moved it meanwhile, and the outcome is announced.
                Connections {
                    target: view.controller

                    function onIsBusyChanged() {
                        if (view.controller.isBusy) {
                            afterRun.stop();
                            runOutcome.visible = false;
                            if (enableSwitch.focus) {
                                enableSwitch.focusReasonBeforeRun = enableSwitch.focusReason;
                                spinnerLoader.forceActiveFocus();
                            }
                        } else {
                            afterRun.start();
                        }
                    }
                }

                // The controller ends a run with the assignments of its outcome: this comes after
                // them.
                Timer {
                    id: afterRun
                    interval: 0
                    onTriggered: {
                        if (spinnerLoader.focus)
                            enableSwitch.forceActiveFocus(enableSwitch.focusReasonBeforeRun);
                        runOutcome.announce(view.controller.errorText.length > 0
                                            ? errorArea.firstLine
                                            : view.controller.statusMessage);
                    }
                }

                // The divider: a hairline in the system's separator tone, the lighter one of
                // dividers (a menu's is darker).
                Rectangle {
                    objectName: "divider"
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Style.separator
                }

                MessageText {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: view.controller.statusMessage
                    size: Style.statusSize
                    color: Style.secondaryText
                }
            }

            Card {
                objectName: "presetsCard"
                Layout.fillWidth: true
                radius: Style.presetsCardRadius
                padding: Style.presetsCardPadding
                spacing: Style.presetsCardSpacing
                outlineWidth: Style.presetsCardOutlineWidth
                outlineColor: Qt.alpha(Style.systemGray, Style.presetsCardOutlineOpacity)

                PresetRow {
                    Layout.fillWidth: true
                    labelText.objectName: "dayLabel"
                    picker.objectName: "dayPicker"
                    label: "白天主题"
                    options: view.controller.dayPresetOptions
                    selected: view.controller.dayPreset
                    onChosen: day => view.controller.applyPresets(day, view.controller.nightPreset)
                }

                PresetRow {
                    Layout.fillWidth: true
                    labelText.objectName: "nightLabel"
                    picker.objectName: "nightPicker"
                    label: "夜间主题"
                    options: view.controller.nightPresetOptions
                    selected: view.controller.nightPreset
                    onChosen: night => view.controller.applyPresets(view.controller.dayPreset, night)
                }
            }

            ErrorLine {
                id: errorArea
                objectName: "errorAndSpace"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: view.controller.errorText
            }

            RowLayout {
                objectName: "footer"
                Layout.fillWidth: true
                spacing: Style.footerSpacing

                RunningIndicator {
                    objectName: "runningIndicator"
                    running: view.controller.antigravityRunning
                }

                FlexibleSpace {}

                LinkText {
                    objectName: "fontsLink"
                    Layout.alignment: Qt.AlignVCenter
                    visible: !view.controller.hasFonts
                    text: "下载推荐字体"
                    url: view.fontsLink
                    size: Style.footerTextSize
                    color: Style.warmOrange
                }

                // Made only while the fonts are there: the first frame, at a first start, does
                // not lay out a text it does not show.
                Loader {
                    Layout.alignment: Qt.AlignVCenter
                    active: view.controller.hasFonts
                    visible: active
                    sourceComponent: PanelText {
                        objectName: "fontsReady"
                        text: "字体已就绪"
                        size: Style.footerTextSize
                        color: Style.secondaryText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        AccessibleState.focusable: false
                    }
                }
            }
        }
    }
}
