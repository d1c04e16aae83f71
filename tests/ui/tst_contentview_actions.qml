// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Corvella
import Corvella.Control
import Corvella.TestSupport

// What the view asks of its controller, and of the desktop, when the user acts.
Item {
    id: stage
    width: 360
    height: 390

    Component {
        id: controllerComponent
        TestController {}
    }

    Component {
        id: viewComponent
        ContentView {}
    }

    TestCase {
        name: "ContentViewActions"
        when: windowShown

        property TestController controller
        property Item view

        readonly property string fontsLink: "https://github.com/be5invis/Sarasa-Gothic/releases"

        function init() {
            controller = createTemporaryObject(controllerComponent, stage);
            view = viewComponent.createObject(stage, { controller: controller });
            verify(view, "the view is built");
            OpenedUrls.clear();
            // Let the layout place everything before the first click.
            tryVerify(() => !isPolishScheduled(item("sections")), 5000);
        }

        // The view goes before its controller, as in a window.
        function cleanup() {
            view.destroy();
            view = null;
            wait(0);
        }

        function item(name) {
            const found = findChild(view, name);
            verify(found, "the view has " + name);
            return found;
        }

        function flip(toggle, how) {
            if (how === "mouse") {
                mouseClick(toggle);
            } else {
                toggle.forceActiveFocus();
                keyClick(Qt.Key_Space);
            }
        }

        function choose(picker, index, how) {
            if (how === "mouse") {
                mouseClick(picker);
                tryVerify(() => picker.popup.opened, 5000, "the picker's list opens");
                const list = picker.popup.contentItem;
                let option = null;
                tryVerify(() => (option = list.itemAtIndex(index)) !== null, 5000, "the option is shown");
                mouseClick(option);
                tryVerify(() => !picker.popup.visible, 5000, "the list closes");
            } else {
                // Opened by Alt+Down, moved through by the arrows, chosen by Return.
                picker.forceActiveFocus();
                keyClick(Qt.Key_Down, Qt.AltModifier);
                tryVerify(() => picker.popup.opened, 5000, "the picker's list opens");
                for (let at = picker.currentIndex; at < index; ++at)
                    keyClick(Qt.Key_Down);
                for (let at = picker.currentIndex; at > index; --at)
                    keyClick(Qt.Key_Up);
                keyClick(Qt.Key_Return);
                tryVerify(() => !picker.popup.visible, 5000, "the list closes");
            }
        }

        // A closed picker's keys: the ones that open its list on the desktop open it, and none
        // picks a preset behind the closed list (the control's own keys would: the arrows, Home,
        // End and a preset's first letter).
        function test_closedPickerKeys_data() {
            return [
                { tag: "Alt+Down", key: Qt.Key_Down, modifiers: Qt.AltModifier, opens: true },
                { tag: "Alt+Up", key: Qt.Key_Up, modifiers: Qt.AltModifier, opens: true },
                { tag: "F4", key: Qt.Key_F4, modifiers: Qt.NoModifier, opens: true },
                { tag: "Down", key: Qt.Key_Down, modifiers: Qt.NoModifier, opens: true },
                { tag: "Up", key: Qt.Key_Up, modifiers: Qt.NoModifier, opens: true },
                { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier, opens: true },
                { tag: "Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, opens: true },
                { tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier, opens: true },
                { tag: "Home", key: Qt.Key_Home, modifiers: Qt.NoModifier, opens: false },
                { tag: "End", key: Qt.Key_End, modifiers: Qt.NoModifier, opens: false },
                { tag: "Page Down", key: Qt.Key_PageDown, modifiers: Qt.NoModifier, opens: false },
                { tag: "a letter", key: Qt.Key_C, modifiers: Qt.NoModifier, opens: false }
            ];
        }

        function test_closedPickerKeys(data) {
            for (const name of ["dayPicker", "nightPicker"]) {
                const picker = item(name);
                // In the middle of the day presets, so that every key has somewhere to go.
                controller.setDayPreset(Presets.DayPreset.claudeWhite);
                controller.setNightPreset(Presets.NightPreset.onyx);
                const shown = picker.currentIndex;
                picker.forceActiveFocus();
                keyClick(data.key, data.modifiers);
                wait(50);
                compare(controller.calls, [], name + ": nothing chosen");
                compare(picker.currentIndex, shown);
                compare(picker.popup.visible, data.opens, name + ": the list opens");
                if (!data.opens)
                    continue;
                // Open, it stays open with the shown preset's row at hand, until Escape.
                compare(picker.highlightedIndex, shown);
                keyClick(Qt.Key_Escape);
                tryVerify(() => !picker.popup.visible, 5000, "Escape closes the list");
                compare(controller.calls, []);
            }
        }

        function test_switchFlip_data() {
            return [
                { tag: "on by mouse", from: false, how: "mouse" },
                { tag: "off by mouse", from: true, how: "mouse" },
                { tag: "on by keyboard", from: false, how: "keyboard" },
                { tag: "off by keyboard", from: true, how: "keyboard" }
            ];
        }

        function test_switchFlip(data) {
            controller.setIsEnabled(data.from);
            const toggle = item("enableSwitch");
            compare(toggle.checked, data.from);

            flip(toggle, data.how);

            // The new position goes to the controller, and nothing else happens.
            compare(controller.calls, [["toggleEnabled", !data.from]]);
            // The switch shows the controller's state, which has not changed yet.
            compare(toggle.checked, data.from);
            compare(controller.isEnabled, data.from);

            // When the run has changed the state, the switch follows it without a further call.
            controller.setIsEnabled(!data.from);
            compare(toggle.checked, !data.from);
            controller.setIsEnabled(data.from);
            compare(toggle.checked, data.from);
            compare(controller.calls.length, 1);
        }

        function test_failedEnableLeavesTheSwitchOff() {
            const toggle = item("enableSwitch");
            flip(toggle, "mouse");
            compare(controller.calls, [["toggleEnabled", true]]);

            // The run starts, fails, and the refresh finds the patch still off.
            controller.setIsBusy(true);
            controller.setErrorText(null);
            controller.setIsBusy(false);
            controller.setErrorText("安装失败 (exit 1)");
            controller.setIsEnabled(false);

            verify(toggle.visible);
            verify(!toggle.checked);
            verify(item("errorLine").visible);
            compare(controller.calls.length, 1);
        }

        // Tab reaches the switch and Space flips it; the spinner stands in its place for the run
        // and holds the keyboard focus meanwhile, so that it is never on a control nobody sees.
        // When the run is over the switch has the focus again, as it had it, unless the user has
        // moved it meanwhile: then it stays where the user put it.
        function test_focusComesBackToTheSwitch_data() {
            return [
                { tag: "run ends", error: null, moveDuringRun: false },
                { tag: "run fails", error: "安装失败 (exit 1)\nnode: not found", moveDuringRun: false },
                { tag: "focus moved during the run", error: null, moveDuringRun: true }
            ];
        }

        function test_focusComesBackToTheSwitch(data) {
            const toggle = item("enableSwitch");
            // As the controller does, the run starts within the request: the spinner replaces
            // the switch while Space is being handled.
            const startRun = () => {
                controller.setIsBusy(true);
                controller.setErrorText(null);
                controller.setStatusMessage("正在开启汉化并启动守护服务...");
            };
            controller.callsChanged.connect(startRun);
            item("fontsLink").forceActiveFocus();
            keyClick(Qt.Key_Tab);
            verify(toggle.activeFocus, "Tab reaches the switch");
            keyClick(Qt.Key_Space);
            controller.callsChanged.disconnect(startRun);
            compare(controller.calls, [["toggleEnabled", true]]);
            verify(!toggle.visible);

            // The focus is on the spinner, where the switch was, and nowhere hidden.
            verify(!toggle.activeFocus, "the hidden switch has let the focus go");
            const holder = view.Window.activeFocusItem;
            verify(holder !== null && holder.visible, "the focus is on something shown");
            compare(holder.objectName, "spinner");
            // Space asks for nothing while the run is busy.
            keyClick(Qt.Key_Space);
            compare(controller.calls, [["toggleEnabled", true]]);

            let moved = null;
            if (data.moveDuringRun) {
                keyClick(Qt.Key_Tab);
                moved = view.Window.activeFocusItem;
                verify(moved !== null && moved.visible && moved !== holder,
                       "Tab moves the focus on during the run");
            }

            // It ends, and the refresh after it finds the patch still off.
            controller.setIsBusy(false);
            controller.setErrorText(data.error);
            controller.setIsEnabled(false);
            controller.setStatusMessage("已关闭 · Antigravity 保持原版英文界面");
            tryVerify(() => !isPolishScheduled(item("sections")), 5000);
            wait(50);

            if (data.moveDuringRun) {
                verify(moved.activeFocus, "the focus stays where the user put it");
                verify(!toggle.activeFocus);
                compare(controller.calls, [["toggleEnabled", true]]);
                return;
            }
            verify(toggle.activeFocus, "the switch has the focus again");
            // It came by Tab, and shows it as it did.
            verify(toggle.visualFocus, "the switch shows its keyboard focus");
            // And Space asks for the next run from there.
            keyClick(Qt.Key_Space);
            compare(controller.calls, [["toggleEnabled", true], ["toggleEnabled", true]]);
        }

        function test_noSwitchWhileBusy() {
            const toggle = item("enableSwitch");
            const where = toggle.mapToItem(view, toggle.width / 2, toggle.height / 2);
            controller.setIsBusy(true);
            tryVerify(() => !isPolishScheduled(item("sections")), 5000);

            mouseClick(view, where.x, where.y);
            keyClick(Qt.Key_Space);

            compare(controller.calls, []);
            verify(!toggle.visible);
        }

        // A choice asks the controller for both presets, the other one as the controller holds
        // it now (its presets may have changed since the view was built). The picker shows the
        // controller's preset only: the choice once the controller has taken it, what it showed
        // when the controller has not; and from there it follows the controller.
        function test_pickerChoice_data() {
            const day = Presets.DayPreset;
            const night = Presets.NightPreset;
            return [
                { tag: "day by mouse", picker: "dayPicker", how: "mouse", taken: true, day: day.highContrast, night: night.claudeWarm, choice: 2, expected: [day.vintageParchment, night.claudeWarm] },
                { tag: "night by mouse", picker: "nightPicker", how: "mouse", taken: true, day: day.vintageParchment, night: night.onyx, choice: 1, expected: [day.vintageParchment, night.claudeWarm] },
                { tag: "day by keyboard", picker: "dayPicker", how: "keyboard", taken: true, day: day.vintageParchment, night: night.claudeWarm, choice: 1, expected: [day.claudeWhite, night.claudeWarm] },
                { tag: "night by keyboard", picker: "nightPicker", how: "keyboard", taken: true, day: day.claudeWhite, night: night.claudeWarm, choice: 0, expected: [day.claudeWhite, night.onyx] },
                { tag: "day, not taken", picker: "dayPicker", how: "mouse", taken: false, day: day.highContrast, night: night.onyx, choice: 1, expected: [day.claudeWhite, night.onyx] },
                { tag: "night, not taken", picker: "nightPicker", how: "mouse", taken: false, day: day.highContrast, night: night.onyx, choice: 1, expected: [day.highContrast, night.claudeWarm] }
            ];
        }

        function test_pickerChoice(data) {
            controller.setDayPreset(data.day);
            controller.setNightPreset(data.night);
            controller.appliesPresets = data.taken;
            const isDay = data.picker === "dayPicker";
            const picker = item(data.picker);
            const other = item(isDay ? "nightPicker" : "dayPicker");
            const shown = picker.currentIndex;
            const otherIndex = other.currentIndex;

            choose(picker, data.choice, data.how);

            compare(controller.calls, [["applyPresets", data.expected[0], data.expected[1]]]);
            compare(picker.currentIndex, data.taken ? data.choice : shown);
            compare(picker.currentValue, data.taken ? data.expected[isDay ? 0 : 1]
                                                    : (isDay ? data.day : data.night));
            compare(other.currentIndex, otherIndex);

            const next = (picker.currentIndex + 1) % picker.count;
            if (isDay)
                controller.setDayPreset(picker.valueAt(next));
            else
                controller.setNightPreset(picker.valueAt(next));
            compare(picker.currentIndex, next);
            compare(controller.calls.length, 1);
        }

        function test_pickersWorkDuringARun() {
            controller.setIsBusy(true);
            controller.appliesPresets = true;
            choose(item("nightPicker"), 1, "mouse");
            compare(controller.calls, [["applyPresets", Presets.DayPreset.highContrast, Presets.NightPreset.claudeWarm]]);
        }

        function test_controllerChangesCallNothing() {
            const toggle = item("enableSwitch");
            controller.setIsEnabled(true);
            controller.setIsBusy(true);
            controller.setIsBusy(false);
            controller.setDayPreset(Presets.DayPreset.vintageParchment);
            controller.setNightPreset(Presets.NightPreset.claudeWarm);
            controller.setStatusMessage("✅ 已确认汉化成功（已注入 12 条词条 + 暖纸主题）");
            controller.setErrorText("卸载失败 (exit 3)");
            controller.setErrorText(null);
            controller.setAntigravityRunning(true);
            controller.setHasFonts(true);
            controller.setIsEnabled(false);

            compare(controller.calls, []);
            verify(!toggle.checked);
            compare(item("dayPicker").currentIndex, 2);
            compare(item("nightPicker").currentIndex, 1);
            compare(OpenedUrls.urls, []);
        }

        function test_fontsLinkOpensTheDownloadPage_data() {
            return [
                { tag: "mouse", how: "mouse" },
                { tag: "return", how: "keyboard", key: Qt.Key_Return },
                { tag: "enter", how: "keyboard", key: Qt.Key_Enter }
            ];
        }

        function test_fontsLinkOpensTheDownloadPage(data) {
            const link = item("fontsLink");
            if (data.how === "mouse") {
                mouseClick(link);
            } else {
                link.forceActiveFocus();
                keyClick(data.key);
            }
            tryCompare(OpenedUrls, "urls", [fontsLink], 5000);
            compare(controller.calls, []);
        }

        // The fonts arriving while the link has the keyboard focus hide the link: the focus moves
        // to the control before it, and the keys that opened the link open nothing any more.
        function test_focusLeavesTheLinkTheFontsHide_data() {
            return [
                { tag: "space", key: Qt.Key_Space },
                { tag: "return", key: Qt.Key_Return }
            ];
        }

        function test_focusLeavesTheLinkTheFontsHide(data) {
            const link = item("fontsLink");
            link.forceActiveFocus();
            verify(link.activeFocus);
            controller.setHasFonts(true);
            verify(!link.visible);
            verify(!link.activeFocus, "the hidden link keeps the keyboard focus");
            verify(item("nightPicker").activeFocus, "the focus moves to the night picker");
            keyClick(data.key);
            wait(50);
            compare(OpenedUrls.urls, []);
        }

        // Tab goes through the controls the window shows, in reading order, and comes back
        // round; what is not shown is skipped.
        function test_tabOrder_data() {
            return [
                { tag: "idle, no fonts", busy: false, hasFonts: false, order: ["enableSwitch", "dayPicker", "nightPicker", "fontsLink"] },
                { tag: "busy, no fonts", busy: true, hasFonts: false, order: ["dayPicker", "nightPicker", "fontsLink"] },
                { tag: "idle, fonts", busy: false, hasFonts: true, order: ["enableSwitch", "dayPicker", "nightPicker"] }
            ];
        }

        function test_tabOrder(data) {
            controller.setIsBusy(data.busy);
            controller.setHasFonts(data.hasFonts);
            tryVerify(() => !isPolishScheduled(item("sections")), 5000);
            item(data.order[0]).forceActiveFocus();
            for (let step = 1; step <= data.order.length; ++step) {
                keyClick(Qt.Key_Tab);
                const expected = data.order[step % data.order.length];
                verify(item(expected).activeFocus, "Tab number " + step + " reaches " + expected);
            }
            compare(controller.calls, []);
            compare(OpenedUrls.urls, []);
        }

        function test_noLinkOnceFontsAreThere() {
            const link = item("fontsLink");
            const where = link.mapToItem(view, link.width / 2, link.height / 2);
            controller.setHasFonts(true);
            tryVerify(() => !isPolishScheduled(item("footer")), 5000);

            mouseClick(view, where.x, where.y);

            compare(OpenedUrls.urls, []);
            compare(controller.calls, []);
        }
    }
}
