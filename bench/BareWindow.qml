// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls

// A bare window with the controls the application's window has: a switch, a busy indicator (not
// running, as in an idle window), two pickers and Chinese text, 360 × 390.
ApplicationWindow {
    title: "Bare"
    visible: true
    width: 360
    height: 390

    Column {
        anchors.centerIn: parent
        spacing: 12

        Text {
            text: "Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标"
        }

        Row {
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "开启汉化"
                font.pointSize: 16
            }

            Switch {}

            BusyIndicator {
                running: false
            }
        }

        ComboBox {
            width: 150
            model: ["高对比暖白", "Claude 净白", "复古羊皮纸"]
        }

        ComboBox {
            width: 150
            model: ["官方碳黑", "Claude 暖纸深夜"]
        }

        Text {
            text: "已关闭 · 原版英文界面"
        }
    }
}
