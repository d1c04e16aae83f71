// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Layouts

// A flexible space in a row: it takes the width the row's other items leave, and never less than
// the toolkit's default spacing.
Item {
    Layout.fillWidth: true
    Layout.minimumWidth: Style.rowSpacing
}
