import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvella.Control

// The content of one window. It shows the controller's observable properties and hands the
// user's actions to it: every text, colour and choice of element below follows from one of the
// controller's properties, and the view keeps no state of its own.
Item {
    id: view

    required property PatchController controller

    readonly property color warmPaper: Qt.rgba(0.969, 0.961, 0.941, 1)
    readonly property color cardBg: Qt.rgba(0.988, 0.988, 0.984, 1)
    readonly property color waxRed: Qt.rgba(0.478, 0.122, 0.102, 1)
    readonly property color warmOrange: Qt.rgba(0.851, 0.467, 0.341, 1)
    readonly property color inkColor: Qt.rgba(0.08, 0.08, 0.08, 1)

    // The standard colours beside the palette: secondary text follows the system palette; red,
    // green and gray are the usual system tints, gray always used at a reduced opacity.
    readonly property color secondaryColor: palette.placeholderText
    readonly property color systemRed: Qt.rgba(1, 0.231, 0.188, 1)
    readonly property color systemGreen: Qt.rgba(0.204, 0.78, 0.349, 1)
    readonly property color systemGray: Qt.rgba(0.557, 0.557, 0.576, 1)

    readonly property url fontsLink: "https://github.com/be5invis/Sarasa-Gothic/releases"

    // Sizes are in layout units (logical pixels, like the 360 × 390 frame); so are the texts'
    // sizes (PanelText).

    implicitWidth: frame.width
    implicitHeight: frame.height

    // Fills the whole content area, whatever the window's size.
    Rectangle {
        anchors.fill: parent
        color: view.warmPaper
    }

    Item {
        id: frame
        width: 360
        height: 390
        anchors.centerIn: parent

        // The stack lays out within the padded frame, its flexible space taking up what the
        // sections leave. Should they need more height than that even with the error line down
        // to its first line, the stack grows and stays centred, spreading over the padding
        // evenly at top and bottom; past the whole frame the footer stays whole at the bottom
        // and the header gives way at the top.
        ColumnLayout {
            id: sections
            objectName: "sections"
            x: 20
            y: Math.min((parent.height - height) / 2, parent.height - height)
            width: parent.width - 2 * 20
            height: Math.max(parent.height - 2 * 20, implicitHeight)
            spacing: 18

            // Header
            ColumnLayout {
                objectName: "header"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
                spacing: 6

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8

                    BookGlyph {
                        objectName: "headerSymbol"
                        Layout.alignment: Qt.AlignVCenter
                        size: 22
                        color: view.waxRed
                    }

                    PanelText {
                        objectName: "title"
                        Layout.alignment: Qt.AlignVCenter
                        text: "Corvella"
                        size: 20
                        font.weight: Font.Bold
                        color: view.inkColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                PanelText {
                    objectName: "subtitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标"
                    size: 11.5
                    color: view.secondaryColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // Switch card
            Rectangle {
                id: switchCard
                objectName: "switchCard"
                Layout.fillWidth: true
                implicitHeight: switchCardContent.implicitHeight + 2 * 16
                color: view.cardBg
                radius: 12

                ColumnLayout {
                    id: switchCardContent
                    objectName: "switchCardContent"
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        ColumnLayout {
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 4

                            PanelText {
                                objectName: "switchTitle"
                                text: "开启汉化"
                                size: 16
                                font.weight: Font.DemiBold
                                color: view.inkColor
                            }

                            PanelText {
                                objectName: "onOffLine"
                                text: view.controller.isEnabled ? "已开启 · 中文界面 + 暖纸主题"
                                                                : "已关闭 · 原版英文界面"
                                size: 12
                                color: view.controller.isEnabled ? view.waxRed : view.secondaryColor
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }

                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }

                        // While a run is busy the spinner stands where the switch was.
                        Item {
                            objectName: "spinnerFrame"
                            Layout.alignment: Qt.AlignVCenter
                            visible: view.controller.isBusy
                            implicitWidth: 48
                            implicitHeight: 26

                            Loader {
                                anchors.centerIn: parent
                                active: parent.visible
                                sourceComponent: BusyIndicator {
                                    objectName: "spinner"
                                    running: true
                                    scale: 0.8
                                }
                            }
                        }

                        // The switch takes the room its drawn track takes once scaled, so that
                        // the track ends where the divider and the pickers end; the control's
                        // own padding reaches past it.
                        Item {
                            objectName: "switchFrame"
                            Layout.alignment: Qt.AlignVCenter
                            visible: !view.controller.isBusy
                            implicitWidth: enableSwitch.indicator.width * enableSwitch.scale
                            implicitHeight: enableSwitch.implicitHeight

                            Switch {
                                id: enableSwitch
                                objectName: "enableSwitch"
                                // Places the scaled track's right end at the frame's right edge.
                                x: parent.width - width / 2
                                   - (indicator.x + indicator.width - width / 2) * scale
                                anchors.verticalCenter: parent.verticalCenter
                                scale: 1.15
                                focusPolicy: Qt.StrongFocus
                                palette.highlight: view.waxRed
                                checked: view.controller.isEnabled
                                Accessible.name: "开启汉化"
                                onToggled: {
                                    view.controller.toggleEnabled(checked);
                                    // The switch shows the controller's state only: it moves when
                                    // the run has changed that.
                                    checked = Qt.binding(() => view.controller.isEnabled);
                                }
                            }
                        }
                    }

                    // A hairline in the style's own separator colour.
                    MenuSeparator {
                        objectName: "divider"
                        Layout.fillWidth: true
                        padding: 0
                        verticalPadding: 0
                    }

                    MessageText {
                        objectName: "statusLine"
                        Layout.fillWidth: true
                        text: view.controller.statusMessage
                        size: 11.5
                        color: view.secondaryColor
                    }
                }

                // The outline is stroked centred on the card's edge, over the card.
                Rectangle {
                    objectName: "switchCardOutline"
                    anchors.fill: parent
                    anchors.margins: -border.width / 2
                    radius: switchCard.radius + border.width / 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: view.controller.isEnabled
                                  ? Qt.rgba(view.waxRed.r, view.waxRed.g, view.waxRed.b, 0.45)
                                  : Qt.rgba(view.systemGray.r, view.systemGray.g, view.systemGray.b, 0.2)
                }
            }

            // Presets card
            Rectangle {
                id: presetsCard
                objectName: "presetsCard"
                Layout.fillWidth: true
                implicitHeight: presetsContent.implicitHeight + 2 * 14
                color: view.cardBg
                radius: 10

                ColumnLayout {
                    id: presetsContent
                    objectName: "presetsCardContent"
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        PanelText {
                            objectName: "dayLabel"
                            text: "白天主题"
                            size: 12.5
                            font.weight: Font.Medium
                            color: view.inkColor
                        }

                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }

                        ComboBox {
                            id: dayPicker
                            objectName: "dayPicker"
                            Layout.preferredWidth: 150
                            model: view.controller.dayPresetOptions
                            textRole: "label"
                            valueRole: "value"
                            // The list's options are in the popup, which takes its font
                            // from the window, not from the picker.
                            font.family: Typeface.family
                            popup.font.family: Typeface.family
                            focusPolicy: Qt.StrongFocus
                            // The options are in case order: a case's value is its index.
                            currentIndex: view.controller.dayPreset
                            Accessible.name: "白天主题"
                            onActivated: index => {
                                view.controller.applyPresets(valueAt(index), view.controller.nightPreset);
                                currentIndex = Qt.binding(() => view.controller.dayPreset);
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        PanelText {
                            objectName: "nightLabel"
                            text: "夜间主题"
                            size: 12.5
                            font.weight: Font.Medium
                            color: view.inkColor
                        }

                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }

                        ComboBox {
                            id: nightPicker
                            objectName: "nightPicker"
                            Layout.preferredWidth: 150
                            model: view.controller.nightPresetOptions
                            textRole: "label"
                            valueRole: "value"
                            // The list's options are in the popup, which takes its font
                            // from the window, not from the picker.
                            font.family: Typeface.family
                            popup.font.family: Typeface.family
                            focusPolicy: Qt.StrongFocus
                            currentIndex: view.controller.nightPreset
                            Accessible.name: "夜间主题"
                            onActivated: index => {
                                view.controller.applyPresets(view.controller.dayPreset, valueAt(index));
                                currentIndex = Qt.binding(() => view.controller.nightPreset);
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "presetsCardOutline"
                    anchors.fill: parent
                    anchors.margins: -border.width / 2
                    radius: presetsCard.radius + border.width / 2
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(view.systemGray.r, view.systemGray.g, view.systemGray.b, 0.18)
                }
            }

            // The error line over the flexible space that keeps the footer at the bottom of the
            // frame. The line is there only while there is an error text, and leaves no gap
            // otherwise. Its text is never allowed to push the footer away: the stack counts only
            // its first line, and it shows as many whole lines of its three as the height left
            // over allows, the last one ending in "…" when the text goes on.
            Item {
                id: errorAndSpace
                objectName: "errorAndSpace"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: implicitHeight
                implicitHeight: errorLine.visible ? errorLine.lineHeight + 18 : 0

                PanelText {
                    id: errorLine
                    objectName: "errorLine"

                    width: parent.width
                    visible: !!view.controller.errorText
                    // Three lines never need more than the text's start, and laying out a
                    // script's whole output (megabytes of it) would freeze the window.
                    text: (view.controller.errorText ?? "").substring(0, 4096)
                    size: 11
                    color: view.systemRed
                    wrapMode: Text.Wrap
                    // At most three lines, and only as many as leave the spacing above the
                    // flexible space.
                    maximumLineCount: Math.max(1, Math.min(
                        3, Math.floor((errorAndSpace.height - 18) / lineHeight + 0.01)))
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // Footer
            RowLayout {
                objectName: "footer"
                Layout.fillWidth: true
                spacing: 10

                // Read as one item: its text says all the dot shows.
                RowLayout {
                    objectName: "runningIndicator"
                    spacing: 5
                    Accessible.role: Accessible.StaticText
                    Accessible.name: runningText.text

                    Rectangle {
                        objectName: "runningDot"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 7
                        implicitHeight: 7
                        radius: 3.5
                        color: view.controller.antigravityRunning
                               ? view.systemGreen
                               : Qt.rgba(view.systemGray.r, view.systemGray.g, view.systemGray.b, 0.5)
                    }

                    PanelText {
                        id: runningText
                        objectName: "runningText"
                        Layout.alignment: Qt.AlignVCenter
                        text: view.controller.antigravityRunning ? "Antigravity 运行中" : "Antigravity 未运行"
                        size: 11
                        color: view.secondaryColor
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }

                PanelText {
                    objectName: "fontsLink"
                    Layout.alignment: Qt.AlignVCenter
                    visible: !view.controller.hasFonts
                    text: "下载推荐字体"
                    size: 11
                    color: view.warmOrange
                    // Underlined while it has the keyboard focus, so that the focus can be seen.
                    font.underline: activeFocus
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: Qt.openUrlExternally(view.fontsLink)
                    Keys.onSpacePressed: Qt.openUrlExternally(view.fontsLink)
                    Keys.onReturnPressed: Qt.openUrlExternally(view.fontsLink)
                    Keys.onEnterPressed: Qt.openUrlExternally(view.fontsLink)

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }

                    TapHandler {
                        onTapped: Qt.openUrlExternally(view.fontsLink)
                    }
                }

                PanelText {
                    objectName: "fontsReady"
                    Layout.alignment: Qt.AlignVCenter
                    visible: view.controller.hasFonts
                    text: "字体已就绪"
                    size: 11
                    color: view.secondaryColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
