// SPDX-License-Identifier: MIT
import QtQuick

// A text that opens a web address in the user's browser: clicked, or from the keyboard once
// it has the focus (Return, Enter or Space), or by assistive technologies.
PanelText {
    id: link

    required property url url

    function open() {
        Qt.openUrlExternally(url);
    }

    // What an assistive technology's Press action does. A link offers that action by its role
    // already; a handler of Accessible's pressAction signal would offer it a second time.
    function accessiblePressAction() {
        open();
    }

    // Underlined while it has the keyboard focus, so that the focus can be seen, and under the
    // pointer, as links are; pressed, it lies on a warm patch, as a pressed face is tinted.
    font.underline: activeFocus || hover.hovered || tap.pressed
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: text
    Keys.onSpacePressed: open()
    Keys.onReturnPressed: open()
    Keys.onEnterPressed: open()

    // Hidden while it has the keyboard focus, it hands the focus to the control before it: an
    // unseen link would keep the focus, and open on the next Space or Return.
    onVisibleChanged: {
        if (visible || !activeFocus)
            return;
        const before = nextItemInFocusChain(false);
        if (before && before !== link)
            before.forceActiveFocus(Qt.BacktabFocusReason);
    }

    Rectangle {
        objectName: "linkPressedPatch"
        // Under the text.
        z: -1
        anchors.fill: parent
        anchors.margins: -Style.linkPatchPadding
        radius: Style.listRowRadius
        visible: tap.pressed
        color: Qt.alpha(Style.highlight, Style.pressedOpacity)
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        id: tap
        onTapped: link.open()
    }
}
