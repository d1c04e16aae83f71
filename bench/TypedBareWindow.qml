// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// The bare window with the application's type: the same controls as the bare window, and every
// text the application's window shows at rest (patch off, editor not running, no fonts) in the
// same faces, weights and sizes, its middle dots from the window's separator face, 360 × 390.
// What it costs above the bare window is the type itself; what the application costs above it is
// the application.
ApplicationWindow {
    id: window

    // The application's sizes are layout units, turned into points at the screen's resolution.
    function points(size) {
        const dotsPerInch = Screen.logicalPixelDensity * 25.4;
        return dotsPerInch > 0 ? size * 72 / dotsPerInch : size;
    }

    readonly property string family: "Noto Sans CJK SC"
    // What a text with a middle dot asks for, as the window's do: the dot from the window's
    // separator face, everything else from the Chinese family (bench_bare_window.cpp).
    readonly property string separatorFamily: "Corvella Separator"

    title: "Typed"
    visible: true
    width: 360
    height: 390
    font.family: family

    Column {
        anchors.centerIn: parent
        spacing: 8

        Text {
            text: "Corvella"
            font.family: window.family
            font.weight: Font.Bold
            font.pointSize: window.points(20)
        }

        Text {
            text: "Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标"
            font.family: window.separatorFamily
            font.pointSize: window.points(11.5)
        }

        Row {
            spacing: 8

            Column {
                Text {
                    text: "开启汉化"
                    font.family: window.family
                    font.weight: Font.DemiBold
                    font.pointSize: window.points(16)
                }

                Text {
                    text: "已关闭 · 原版英文界面"
                    font.family: window.separatorFamily
                    font.pointSize: window.points(12)
                }
            }

            Switch {}

            BusyIndicator {
                running: false
            }
        }

        Text {
            text: "已关闭 · Antigravity 保持原版英文界面"
            font.family: window.separatorFamily
            font.pointSize: window.points(11.5)
        }

        Row {
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "白天主题"
                font.family: window.family
                font.weight: Font.Medium
                font.pointSize: window.points(12.5)
            }

            ComboBox {
                width: 150
                font.pointSize: window.points(12.5)
                model: ["高对比暖白", "Claude 净白", "复古羊皮纸"]
            }
        }

        Row {
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "夜间主题"
                font.family: window.family
                font.weight: Font.Medium
                font.pointSize: window.points(12.5)
            }

            ComboBox {
                width: 150
                font.pointSize: window.points(12.5)
                model: ["官方碳黑", "Claude 暖纸深夜"]
            }
        }

        Row {
            spacing: 8

            Text {
                text: "Antigravity 未运行"
                font.family: window.family
                font.pointSize: window.points(11)
            }

            Text {
                text: "下载推荐字体"
                font.family: window.family
                font.pointSize: window.points(11)
            }
        }
    }
}
