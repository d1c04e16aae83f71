// SPDX-License-Identifier: MIT
import QtQuick
import QtQuick.Controls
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
                picker.forceActiveFocus();
                for (let at = picker.currentIndex; at < index; ++at)
                    keyClick(Qt.Key_Down);
                for (let at = picker.currentIndex; at > index; --at)
                    keyClick(Qt.Key_Up);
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

        function test_pickerChoice_data() {
            return [
                { tag: "day by mouse", picker: "dayPicker", how: "mouse", day: Presets.DayPreset.highContrast, night: Presets.NightPreset.claudeWarm, choice: 2, expected: [Presets.DayPreset.vintageParchment, Presets.NightPreset.claudeWarm] },
                { tag: "night by mouse", picker: "nightPicker", how: "mouse", day: Presets.DayPreset.vintageParchment, night: Presets.NightPreset.onyx, choice: 1, expected: [Presets.DayPreset.vintageParchment, Presets.NightPreset.claudeWarm] },
                { tag: "day by keyboard", picker: "dayPicker", how: "keyboard", day: Presets.DayPreset.vintageParchment, night: Presets.NightPreset.claudeWarm, choice: 1, expected: [Presets.DayPreset.claudeWhite, Presets.NightPreset.claudeWarm] },
                { tag: "night by keyboard", picker: "nightPicker", how: "keyboard", day: Presets.DayPreset.claudeWhite, night: Presets.NightPreset.claudeWarm, choice: 0, expected: [Presets.DayPreset.claudeWhite, Presets.NightPreset.onyx] }
            ];
        }

        function test_pickerChoice(data) {
            // The controller's presets change after the view was built: the call must carry the
            // other preset as the controller holds it now.
            controller.setDayPreset(data.day);
            controller.setNightPreset(data.night);
            controller.appliesPresets = true;
            const picker = item(data.picker);
            const other = item(data.picker === "dayPicker" ? "nightPicker" : "dayPicker");
            const otherIndex = other.currentIndex;

            choose(picker, data.choice, data.how);

            compare(controller.calls, [["applyPresets", data.expected[0], data.expected[1]]]);
            compare(picker.currentIndex, data.choice);
            compare(picker.currentValue, data.picker === "dayPicker" ? data.expected[0] : data.expected[1]);
            compare(other.currentIndex, otherIndex);
        }

        function test_pickerShowsTheControllersChoiceOnly_data() {
            return [
                { tag: "day", picker: "dayPicker", choice: 1 },
                { tag: "night", picker: "nightPicker", choice: 1 }
            ];
        }

        function test_pickerShowsTheControllersChoiceOnly(data) {
            // A controller that has not taken the choice: the picker goes back to what it holds.
            const picker = item(data.picker);
            choose(picker, data.choice, "mouse");
            compare(controller.calls.length, 1);
            compare(picker.currentIndex, 0);

            // And it still follows the controller afterwards.
            if (data.picker === "dayPicker")
                controller.setDayPreset(Presets.DayPreset.vintageParchment);
            else
                controller.setNightPreset(Presets.NightPreset.claudeWarm);
            compare(picker.currentIndex, data.picker === "dayPicker" ? 2 : 1);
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
