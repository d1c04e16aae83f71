// SPDX-License-Identifier: MIT
import QtQuick
import QtTest
import Corvella
import Corvella.Control
import Corvella.TestSupport

// What the view shows for each state of its controller.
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

    // The same text laid out as plain text, to compare with what the view lays out.
    Text {
        id: reference
        visible: false
        textFormat: Text.PlainText
    }

    Component {
        id: menuComponent
        WindowMenu {}
    }

    TestCase {
        id: testCase
        name: "ContentViewState"
        when: windowShown

        property TestController controller
        property Item view

        readonly property color waxRed: Qt.rgba(0.478, 0.122, 0.102, 1)
        readonly property color warmOrange: Qt.rgba(0.851, 0.467, 0.341, 1)
        readonly property color inkColor: Qt.rgba(0.08, 0.08, 0.08, 1)

        function init() {
            controller = createTemporaryObject(controllerComponent, stage);
            view = viewComponent.createObject(stage, { controller: controller });
            verify(view, "the view is built");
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

        // Layouts place their items in the next polish pass: wait for it after a change.
        function settle() {
            tryVerify(() => !isPolishScheduled(item("sections"))
                      && !isPolishScheduled(item("switchCardContent"))
                      && !isPolishScheduled(item("presetsCardContent"))
                      && !isPolishScheduled(item("footer")), 5000, "the layout has settled");
        }

        // Colours are compared by component, with the rounding of 16-bit channels allowed.
        function compareColor(actual, expected, alpha, what) {
            fuzzyCompare(actual.r, expected.r, 0.003, what + " red");
            fuzzyCompare(actual.g, expected.g, 0.003, what + " green");
            fuzzyCompare(actual.b, expected.b, 0.003, what + " blue");
            fuzzyCompare(actual.a, alpha, 0.003, what + " opacity");
        }

        // The size of a text in layout units (logical pixels).
        function textSizeOf(textItem) {
            return textItem.font.pointSize * view.Screen.logicalPixelDensity * 25.4 / 72;
        }

        // Positions along the root column, whose children are the sections.
        function bottomOf(section) {
            return section.y + section.height;
        }

        // The root column: the padded frame's height unless its sections need more, its bottom
        // over the frame's bottom padding as long as the frame holds it there, with the footer at
        // its bottom.
        function checkColumn() {
            const sections = item("sections");
            compare(sections.height, Math.max(350, sections.implicitHeight));
            compare(sections.mapToItem(view, 0, 0).x, 20);
            compare(sections.mapToItem(view, 0, sections.height).y,
                    Math.min(390, Math.max(370, sections.height)));
            compare(bottomOf(item("footer")), sections.height);
        }

        // The first column of an item, from its left edge, where anything is drawn over the card
        // between two of its rows. The picture is of the whole window: the view's picture shows
        // whatever lies over the item too, and Qt 6.4 crops a picture of an item at the item's
        // position in its parent rather than in the window.
        function leftmostInk(target, fromRow, toRow) {
            const picture = grabImage(stage);
            const origin = target.mapToItem(stage, 0, 0);
            const left = Math.round(origin.x);
            const top = Math.round(origin.y);
            const card = Qt.rgba(0.988, 0.988, 0.984, 1);
            const differs = (x, y) => Math.abs(picture.red(x, y) - 255 * card.r) > 24
                || Math.abs(picture.green(x, y) - 255 * card.g) > 24
                || Math.abs(picture.blue(x, y) - 255 * card.b) > 24;
            for (let x = left; x < left + target.width; ++x) {
                for (let y = top + fromRow; y < top + toRow; ++y) {
                    if (differs(x, y))
                        return x - left;
                }
            }
            return target.width;
        }

        function secondary() {
            return Style.secondaryText;
        }

        function test_fixedTexts_data() {
            return [
                { tag: "title", name: "title", text: "Corvella", size: 20, weight: Font.Bold, color: inkColor },
                { tag: "subtitle", name: "subtitle", text: "Halvern全栈补丁 v5.4.2 · 汉化 / 暖纸护眼 / 实时指标", size: 11.5, weight: Font.Normal, color: null },
                { tag: "switch title", name: "switchTitle", text: "开启汉化", size: 16, weight: Font.DemiBold, color: inkColor },
                { tag: "day label", name: "dayLabel", text: "白天主题", size: 12.5, weight: Font.Medium, color: inkColor },
                { tag: "night label", name: "nightLabel", text: "夜间主题", size: 12.5, weight: Font.Medium, color: inkColor }
            ];
        }

        function test_fixedTexts(data) {
            const textItem = item(data.name);
            compare(textItem.text, data.text);
            fuzzyCompare(textSizeOf(textItem), data.size, 0.01);
            compare(textItem.font.weight, data.weight);
            compareColor(textItem.color, data.color === null ? secondary() : data.color, data.color === null ? secondary().a : 1, data.name);
            // Every fixed text fits on one line in its place.
            compare(textItem.lineCount, 1);
            verify(textItem.contentWidth <= item("sections").width, data.name + " fits the width");
        }

        // The frame's size is checked with the window's (tst_window), the column's place in it
        // by checkColumn, the header's top by test_everyStateFits.
        function test_layout() {
            const header = item("header");
            fuzzyCompare(header.x + header.width / 2, 160, 0.5);
            compare(item("headerSymbol").height, 22);
            compareColor(item("headerSymbol").color, waxRed, 1, "symbol");

            const switchCard = item("switchCard");
            const presetsCard = item("presetsCard");
            compare(switchCard.width, 320);
            compare(presetsCard.width, 320);
            compare(switchCard.radius, 12);
            compare(presetsCard.radius, 10);
            compare(switchCard.y, bottomOf(header) + 18);
            compare(presetsCard.y, bottomOf(switchCard) + 18);
            compare(item("presetsCardOutline").border.width, 1);
            compareColor(item("presetsCardOutline").border.color, Qt.rgba(0.557, 0.557, 0.576, 1), 0.18, "presets outline");

            // The divider spans the card's content, and the switch's drawn track ends where it
            // ends. Its hairline and its tone are checked as drawn (tst_window).
            const divider = item("divider");
            compare(divider.width, 320 - 2 * 16);
            const track = item("enableSwitch").indicator;
            fuzzyCompare(track.mapToItem(divider, track.width, 0).x, divider.width, 0.5);

            compare(item("dayPicker").width, 150);
            compare(item("nightPicker").width, 150);
            // The pickers end at the card's padding, their labels start there.
            compare(item("dayPicker").mapToItem(presetsCard, 150, 0).x, 320 - 14);
            compare(item("nightLabel").mapToItem(presetsCard, 0, 0).x, 14);

            // The footer sits at the bottom and spans the width.
            compare(item("footer").width, 320);
            checkColumn();
        }

        function test_onOffState_data() {
            return [
                { tag: "on", enabled: true, text: "已开启 · 中文界面 + 暖纸主题", textColor: waxRed, outline: waxRed, outlineOpacity: 0.45 },
                { tag: "off", enabled: false, text: "已关闭 · 原版英文界面", textColor: null, outline: Qt.rgba(0.557, 0.557, 0.576, 1), outlineOpacity: 0.2 }
            ];
        }

        function test_onOffState(data) {
            // Arrive at the state from the other one, so the view is seen to follow.
            controller.setIsEnabled(!data.enabled);
            controller.setIsEnabled(data.enabled);

            const line = item("onOffLine");
            compare(line.text, data.text);
            fuzzyCompare(textSizeOf(line), 12, 0.01);
            compareColor(line.color, data.textColor === null ? secondary() : data.textColor, data.textColor === null ? secondary().a : 1, "on/off line");

            const outline = item("switchCardOutline");
            compare(outline.border.width, 1.5);
            compareColor(outline.border.color, data.outline, data.outlineOpacity, "outline");
            // The stroke is centred on the card's edge, from an item at whole units around it.
            const card = item("switchCard");
            const corner = outline.mapToItem(card, 0, 0);
            compare(corner.x + outline.border.inset, 0);
            compare(corner.x, Math.round(corner.x));
            compare(outline.width, card.width - 2 * corner.x);

            compare(item("enableSwitch").checked, data.enabled);
            compare(controller.calls, []);
        }

        function test_spinnerOrSwitch_data() {
            return [
                { tag: "busy", busy: true },
                { tag: "idle", busy: false }
            ];
        }

        function test_spinnerOrSwitch(data) {
            controller.setIsBusy(!data.busy);
            controller.setIsBusy(data.busy);

            const frame = item("spinnerFrame");
            const toggle = item("enableSwitch");
            compare(frame.visible, data.busy);
            compare(toggle.visible, !data.busy);
            if (data.busy) {
                const spinner = item("spinner");
                verify(spinner.visible);
                verify(spinner.running);
                compare(spinner.scale, 0.8);
                compare(frame.width, 48);
                compare(frame.height, 26);
                // Centred in its frame.
                const centre = spinner.mapToItem(frame, spinner.width / 2, spinner.height / 2);
                compare(centre.x, frame.width / 2);
                compare(centre.y, frame.height / 2);
            } else {
                // Once the run is over the spinner is gone, not merely hidden and spinning.
                tryVerify(() => findChild(view, "spinner") === null, 5000, "the spinner is gone");
                compare(toggle.scale, 1.15);
                // The switch is tinted with the accent colour.
                compareColor(toggle.palette.highlight, waxRed, 1, "switch tint");
            }
        }

        function test_errorLine_data() {
            return [
                { tag: "null", error: null, shown: false },
                { tag: "empty", error: "", shown: false },
                { tag: "failure", error: "安装失败 (exit 1)\nnode: not found", shown: true },
                { tag: "markup", error: "<b>卸载失败</b> (exit 2) & <i>x</i>", shown: true }
            ];
        }

        function test_errorLine(data) {
            const sections = item("sections");
            const presetsCard = item("presetsCard");
            const footer = item("footer");
            const area = item("errorAndSpace");
            const line = item("errorLine");
            const naturalHeight = sections.implicitHeight;

            controller.setErrorText("⚠️ earlier failure");
            settle();
            controller.setErrorText(data.error);
            settle();

            compare(line.visible, data.shown);
            checkColumn();
            // The error line and the flexible space lie between the presets card and the
            // footer, one spacing from each.
            compare(area.y, bottomOf(presetsCard) + 18);
            compare(footer.y, bottomOf(area) + 18);
            if (data.shown) {
                compare(line.text, data.error);
                compare(line.mapToItem(sections, 0, 0).y, area.y);
                compare(line.width, 320);
                fuzzyCompare(textSizeOf(line), 11, 0.01);
                compareColor(line.color, Qt.rgba(1, 0.231, 0.188, 1), 1, "error line");
                // It lies within the flexible space, whose bottom is a spacing above the footer.
                verify(bottomOf(line) <= area.height, "the error line within the flexible space");
                verify(line.lineCount >= 1);
                // The column needs its first line more than without it, and no spacing more: the
                // line takes its room from the flexible space.
                compare(sections.implicitHeight, naturalHeight + line.lineHeight,
                        "the error line asks for its first line only");
            } else {
                // No gap: the column needs no more room than before there was an error.
                compare(sections.implicitHeight, naturalHeight);
            }
        }

        function test_errorLineShowsTextVerbatim() {
            const line = item("errorLine");
            const markup = "<b>卸载失败</b> (exit 2) &amp; <i>x</i>";
            controller.setErrorText(markup);
            reference.font = line.font;
            reference.text = markup;
            // Interpreted as markup, the text would be narrower than its literal characters.
            compare(line.contentWidth, reference.contentWidth);
        }

        function test_longErrorFitsTheRoomLeft() {
            const line = item("errorLine");
            const area = item("errorAndSpace");
            controller.setErrorText(fiveLineError);
            settle();

            checkColumn();
            // What does not fit is cut off with an ellipsis, never drawn over the footer.
            verify(line.truncated);
            verify(line.lineCount >= 1 && line.lineCount <= 3, "one to three lines: " + line.lineCount);
            compare(line.height, line.lineCount * line.lineHeight, "the shown lines fit the line's height");
            verify(line.height <= area.height, "the line stays within the flexible space");
            compare(line.text, fiveLineError);
        }

        // The error line shows what fits; the whole text shows on hovering over it, as plain
        // text, without moving anything in the window.
        function test_wholeErrorOnHover_data() {
            return [
                { tag: "four lines", error: "安装失败 (exit 1)\nnode: not found\n  at <anonymous> & more\nError: <b>exit</b>", cut: false },
                { tag: "one long line", error: "卸载失败 (exit 2) " + "x".repeat(400), cut: true }
            ];
        }

        function test_wholeErrorOnHover(data) {
            const line = item("errorLine");
            const area = item("errorAndSpace");
            const footer = item("footer");
            controller.setErrorText(data.error);
            settle();
            verify(line.truncated, "the line shows only part of the error");
            const before = { lineY: line.mapToItem(view, 0, 0).y, lineHeight: line.height,
                             areaHeight: area.height, footerY: footer.mapToItem(view, 0, 0).y };

            const tip = item("errorToolTip");
            verify(!tip.visible);
            mouseMove(line, line.width / 2, line.height / 2);
            tryVerify(() => tip.opened, 5000, "the whole error shows on hover");
            // Verbatim, wrapped within the window, every line of it up to six; a longer text
            // ends in "…" over the note that the context menu copies it whole. Assistive
            // technologies read the tip as the error's first line.
            const tipText = findChild(tip.contentItem, "errorTipText");
            const note = findChild(tip.contentItem, "errorTipNote");
            verify(tipText && note);
            compare(tipText.text, data.error);
            const firstLine = data.error.split("\n")[0];
            compare(tip.text, firstLine.length > 400 ? firstLine.substring(0, 400) + "…" : firstLine);
            tryVerify(() => !isPolishScheduled(tip.contentItem), 5000, "the tip is laid out");
            compare(tipText.textFormat, Text.PlainText);
            verify(tipText.contentWidth <= tipText.width, "wrapped at the tip's width");
            verify(tipText.lineCount >= Math.min(6, data.error.split("\n").length));
            verify(tipText.lineCount <= 6);
            compare(tipText.truncated, data.cut);
            compare(note.visible, data.cut);
            const corner = tip.contentItem.mapToItem(view, 0, 0);
            verify(corner.x >= 0 && corner.x + tip.contentItem.width <= view.width,
                   "the tip lies within the window");
            compare(tip.font.family, line.font.family);

            // The line keeps its place.
            settle();
            compare(line.mapToItem(view, 0, 0).y, before.lineY);
            compare(line.height, before.lineHeight);
            compare(area.height, before.areaHeight);
            compare(footer.mapToItem(view, 0, 0).y, before.footerY);

            mouseMove(view, 4, 4);
            tryVerify(() => !tip.visible, 5000, "the tip goes with the pointer");
            controller.setErrorText(null);
            verify(!tip.visible);
            compare(controller.calls, []);
        }

        function test_statusLine_data() {
            return [
                { tag: "plain", message: "已关闭 · Antigravity 保持原版英文界面", symbol: "", body: "已关闭 · Antigravity 保持原版英文界面" },
                { tag: "warning", message: "⚠️ 已开启，但无法读取实时状态", symbol: "⚠️", body: "已开启，但无法读取实时状态" },
                { tag: "confirmation", message: "✅ 已确认汉化成功（已注入 1284 条词条 + 暖纸主题）", symbol: "✅", body: "已确认汉化成功（已注入 1284 条词条 + 暖纸主题）" },
                { tag: "symbol inside", message: "已开启 · ⚠️ 提示", symbol: "", body: "已开启 · ⚠️ 提示" },
                { tag: "markup", message: "<b>已开启</b> · 5 < 6 & <br>", symbol: "", body: "<b>已开启</b> · 5 < 6 & <br>" }
            ];
        }

        function test_statusLine(data) {
            controller.setStatusMessage(data.message);
            settle();
            const line = item("statusLine");
            const symbol = item("messageSymbol");
            const body = item("messageBody");

            compare(line.Accessible.role, Accessible.StaticText);
            compare(line.Accessible.name, data.message);
            compare(symbol.visible, data.symbol !== "");
            if (data.symbol !== "") {
                compare(symbol.text, data.symbol);
                compare(symbol.font.family, "Noto Color Emoji");
                compare(symbol.font.pointSize, body.font.pointSize);
                // The symbol's blank separates it from the text's first line.
                verify(line.firstLineIndent > symbol.width, "the text starts after the symbol");
            } else {
                compare(line.firstLineIndent, 0);
            }
            // The first line is drawn where the symbol leaves room for it, also when the message
            // before had no symbol. The symbol is made transparent to see where the text starts.
            symbol.opacity = 0;
            const ink = leftmostInk(body, 0, body.lineHeight);
            symbol.opacity = 1;
            verify(ink >= line.firstLineIndent && ink <= line.firstLineIndent + 2,
                   "the first line starts at " + ink + ", not at " + line.firstLineIndent);
            compare(body.text, data.body);
            fuzzyCompare(textSizeOf(body), 11.5, 0.01);
            compareColor(body.color, secondary(), secondary().a, "status line");
            // Verbatim: laid out as its literal characters, never as markup.
            reference.font = body.font;
            reference.text = data.body;
            compare(body.implicitWidth, reference.implicitWidth);
            compare(line.width, 320 - 2 * 16);
        }

        // A long status line wraps and is never cut off; its card grows by the added lines.
        function test_longStatusWrapsAndTheCardGrows_data() {
            return [
                { tag: "plain", message: "已开启 · 等待 Antigravity 启动（启动后自动汉化）。".repeat(4) },
                { tag: "with symbol", message: "⚠️ Antigravity 已运行但未连上调试端口，请完全退出并重启 Antigravity 生效。".repeat(3) }
            ];
        }

        function test_longStatusWrapsAndTheCardGrows(data) {
            const card = item("switchCard");
            const body = item("messageBody");
            const shortCard = card.height;
            const oneLine = body.height;

            controller.setStatusMessage(data.message);
            settle();

            verify(body.lineCount >= 3, "the message wraps");
            verify(!body.truncated, "nothing is cut off");
            compare(body.height, body.lineCount * body.lineHeight);
            compare(card.height - shortCard, body.height - oneLine);
            // Wrapped lines start at the leading edge, also after a leading symbol.
            const line = item("statusLine");
            for (let at = 1; at < body.lineCount; ++at) {
                const ink = leftmostInk(line, at * body.lineHeight, (at + 1) * body.lineHeight);
                verify(ink <= 1, "line " + (at + 1) + " starts at the leading edge, not at " + ink);
            }
            compare(view.width, 360);
            compare(view.height, 390);
        }

        // Where the header and the footer stand, and how much of the error line shows, in every
        // state of the window. At rest the flexible space holds some spare height. While the
        // sections fit, only that space changes; when they do not, the error line gives up its
        // lines first (never its first), and only then does the stack grow upwards, the footer
        // keeping its place and the header giving way into the top padding; the footer is always
        // whole inside the frame.
        readonly property string oneLineStatus: "已关闭 · Antigravity 保持原版英文界面"
        readonly property string twoLineStatus: "⚠️ Antigravity 已运行但未连上调试端口，请完全退出并重启 Antigravity 生效"
        readonly property string threeLineStatus: "⚠️ Antigravity 已运行但未连上调试端口，请完全退出并重启 Antigravity 生效；重启后仍未连上时，请检查调试端口设置与防火墙"
        readonly property string fiveLineError: "安装失败 (exit 1)\nnode:internal/modules/cjs/loader:1080\n  throw err;\nError: Cannot find module '/home/user/.gemini/antigravity/theme-patch/install.mjs'\n    at Module._resolveFilename (node:internal/modules/cjs/loader:1077:15)"

        function test_everyStateFits_data() {
            const statuses = [{ lines: 1, text: oneLineStatus }, { lines: 2, text: twoLineStatus },
                              { lines: 3, text: threeLineStatus }];
            const errors = [{ lines: 0, text: null }, { lines: 1, text: "安装失败 (exit 1)" },
                            { lines: 3, text: fiveLineError }];
            const rows = [];
            for (const status of statuses) {
                for (const error of errors) {
                    for (const busy of [false, true]) {
                        for (const enabled of [false, true]) {
                            for (const hasFonts of [false, true]) {
                                rows.push({
                                    tag: "status " + status.lines + ", error " + error.lines
                                         + (busy ? ", busy" : ", idle") + (enabled ? ", on" : ", off")
                                         + (hasFonts ? ", fonts" : ", no fonts"),
                                    status: status, error: error, busy: busy, enabled: enabled,
                                    hasFonts: hasFonts
                                });
                            }
                        }
                    }
                }
            }
            return rows;
        }

        function test_everyStateFits(data) {
            const header = item("header");
            const footer = item("footer");
            const space = item("errorAndSpace");
            const body = item("messageBody");
            const errorLine = item("errorLine");
            settle();
            const topOf = section => section.mapToItem(view, 0, 0).y;
            const bottomOfInView = section => section.mapToItem(view, 0, section.height).y;

            // At rest: the padded frame, with spare height in the flexible space.
            compare(topOf(header), 20 + 6);
            compare(bottomOfInView(footer), 390 - 20);
            const spare = space.height;
            verify(spare >= 20, "spare height at rest: " + spare);

            controller.setStatusMessage(data.status.text);
            controller.setErrorText(data.error.text);
            controller.setIsBusy(data.busy);
            controller.setIsEnabled(data.enabled);
            controller.setHasFonts(data.hasFonts);
            settle();
            compare(body.lineCount, data.status.lines, "the status takes its lines");

            // What the state needs beyond the resting state, with the error line cut down to
            // the lines that fit (at least one). The line takes its room from the flexible space,
            // which keeps no spacing of its own below it.
            const statusGrowth = (data.status.lines - 1) * body.lineHeight;
            let errorLines = 0;
            let needed = statusGrowth;
            if (data.error.lines > 0) {
                const room = spare - statusGrowth;
                errorLines = Math.max(1, Math.min(data.error.lines, Math.floor(room / errorLine.lineHeight)));
                needed += errorLines * errorLine.lineHeight;
            }
            const overflow = Math.max(0, needed - spare);

            if (overflow <= 20) {
                // The footer keeps its place; the header gives way into the top padding.
                compare(bottomOfInView(footer), 370, "the footer stays");
                compare(topOf(header), 26 - overflow, "the header moves up by the overflow");
            } else if (overflow <= 40) {
                // The stack at the frame's top, the footer into its padding.
                compare(topOf(header), 6, "the header at the frame's top");
                compare(bottomOfInView(footer), 350 + overflow, "the footer moves down by the rest");
            } else {
                compare(bottomOfInView(footer), 390, "the footer stays at the frame's bottom");
            }
            verify(topOf(footer) >= 0 && bottomOfInView(footer) <= 390, "the footer is whole in the frame");

            compare(errorLine.visible, data.error.lines > 0);
            if (data.error.lines > 0) {
                compare(errorLine.lineCount, errorLines, "the error line's visible lines");
                compare(errorLine.height, errorLines * errorLine.lineHeight);
                compare(errorLine.truncated, errorLines < data.error.text.split("\n").length);
                verify(bottomOfInView(errorLine) + 18 <= topOf(footer) + 0.5, "the error line keeps off the footer");
            }
        }

        function test_runningIndicator_data() {
            return [
                { tag: "running", running: true, text: "Antigravity 运行中", dot: Qt.rgba(0.204, 0.78, 0.349, 1), opacity: 1 },
                { tag: "not running", running: false, text: "Antigravity 未运行", dot: Qt.rgba(0.557, 0.557, 0.576, 1), opacity: 0.5 }
            ];
        }

        function test_runningIndicator(data) {
            controller.setAntigravityRunning(!data.running);
            controller.setAntigravityRunning(data.running);

            const dot = item("runningDot");
            const text = item("runningText");
            compareColor(dot.color, data.dot, data.opacity, "dot");
            // A round dot, 7 wide, its text 5 after it.
            compare(dot.height, dot.width);
            compare(dot.radius, dot.width / 2);
            compare(text.mapToItem(dot, 0, 0).x, 7 + 5);
            compare(text.text, data.text);
            fuzzyCompare(textSizeOf(text), 11, 0.01);
            compareColor(text.color, secondary(), secondary().a, "running text");
        }

        function test_fontsFooter_data() {
            return [
                { tag: "missing", hasFonts: false },
                { tag: "installed", hasFonts: true }
            ];
        }

        function test_fontsFooter(data) {
            controller.setHasFonts(!data.hasFonts);
            settle();
            controller.setHasFonts(data.hasFonts);
            settle();

            const link = item("fontsLink");
            // Made only while there are fonts.
            const ready = findChild(view, "fontsReady");
            compare(link.visible, !data.hasFonts);
            compare(ready !== null && ready.visible, data.hasFonts);
            const shown = data.hasFonts ? ready : link;
            compare(shown.text, data.hasFonts ? "字体已就绪" : "下载推荐字体");
            fuzzyCompare(textSizeOf(shown), 11, 0.01);
            if (data.hasFonts) {
                compareColor(ready.color, secondary(), secondary().a, "fonts ready");
            } else {
                compareColor(link.color, warmOrange, 1, "link");
                compare(link.Accessible.role, Accessible.Link);
                compare(link.Accessible.name, "下载推荐字体");
            }
            // Right-aligned in the footer.
            compare(shown.mapToItem(item("footer"), shown.width, 0).x, 320);
        }

        function test_accessibleNames_data() {
            return [
                { tag: "switch", name: "enableSwitch", accessible: "开启汉化" },
                { tag: "day picker", name: "dayPicker", accessible: "白天主题" },
                { tag: "night picker", name: "nightPicker", accessible: "夜间主题" }
            ];
        }

        function test_accessibleNames(data) {
            compare(item(data.name).Accessible.name, data.accessible);
        }

        // The controls as the window draws them where it draws them itself (not on macOS, where
        // the native ones stay). Pixels are read from a picture of the whole window, popups
        // included, at points of an item.
        function pixelOf(picture, target, x, y) {
            const at = target.mapToItem(stage, x, y);
            const px = Math.round(at.x);
            const py = Math.round(at.y);
            return Qt.rgba(picture.red(px, py) / 255, picture.green(px, py) / 255,
                           picture.blue(px, py) / 255, 1);
        }

        // `colour` at `opacity` over `ground`, as drawn.
        function over(ground, colour, opacity) {
            return Qt.rgba(ground.r + (colour.r - ground.r) * opacity,
                           ground.g + (colour.g - ground.g) * opacity,
                           ground.b + (colour.b - ground.b) * opacity, 1);
        }

        function closeTo(actual, expected) {
            const tolerance = 10 / 255;
            return Math.abs(actual.r - expected.r) <= tolerance
                && Math.abs(actual.g - expected.g) <= tolerance
                && Math.abs(actual.b - expected.b) <= tolerance;
        }

        function comparePixel(actual, expected, what) {
            verify(closeTo(actual, expected), what + ": drawn " + actual + ", expected " + expected);
        }

        // Warm, as waxRed and warmOrange are: red well above blue. The style's blue is the
        // other way round.
        function isWarm(pixel) {
            return pixel.r - pixel.b > 0.1;
        }

        readonly property color card: Qt.rgba(0.988, 0.988, 0.984, 1)

        // A pill track with a round knob, in the size class of the macOS switch, the knob at the
        // end the controller's state says, the track waxRed when on and gray when off.
        function test_switchIsAPill_data() {
            return [
                { tag: "on", enabled: true },
                { tag: "off", enabled: false }
            ];
        }

        function test_switchIsAPill(data) {
            if (Qt.platform.os === "osx")
                skip("the native switch");
            controller.setIsEnabled(!data.enabled);
            controller.setIsEnabled(data.enabled);
            settle();
            const track = item("enableSwitch").indicator;
            verify(track.width >= 34 && track.width <= 42, "track width " + track.width);
            verify(track.height >= 20 && track.height <= 24, "track height " + track.height);

            const middle = track.height / 2;
            const knobEnd = data.enabled ? track.width - middle : middle;
            const trackEnd = data.enabled ? middle - 6 : track.width - middle + 6;
            const trackColour = data.enabled ? waxRed
                                             : over(card, Style.systemGray, Style.switchOffOpacity);
            // The knob slides over and the track changes its tint; wait for both to arrive.
            let picture = null;
            tryVerify(() => {
                picture = grabImage(stage);
                return closeTo(pixelOf(picture, track, knobEnd, middle), Style.controlFace)
                    && closeTo(pixelOf(picture, track, trackEnd, middle), trackColour);
            }, 5000, "the knob at the " + (data.enabled ? "right" : "left") + " end of the "
                     + trackColour + " track");
            // Rounded: the corners of its box are the card's, at both ends.
            for (const x of [1, track.width - 1]) {
                for (const y of [1, track.height - 1])
                    comparePixel(pixelOf(picture, track, x, y), card, "corner " + x + ", " + y);
            }
            compare(controller.calls, []);
        }

        // The pickers' text is at their labels' size.
        function test_pickerTextAtTheLabelsSize_data() {
            return [
                { tag: "day", picker: "dayPicker", label: "dayLabel" },
                { tag: "night", picker: "nightPicker", label: "nightLabel" }
            ];
        }

        function test_pickerTextAtTheLabelsSize(data) {
            if (Qt.platform.os === "osx")
                skip("the native picker");
            const shown = item(data.picker).contentItem;
            fuzzyCompare(textSizeOf(shown), textSizeOf(item(data.label)), 0.01);
            compare(shown.text, item(data.picker).displayText);
        }

        // A picker's list opens over the picker with the selected case over the button, marked,
        // and highlighted in the window's warm highlight.
        function test_pickerListOpensOverTheSelection_data() {
            return [
                { tag: "day, first", picker: "dayPicker", day: Presets.DayPreset.highContrast, night: Presets.NightPreset.onyx, index: 0 },
                { tag: "day, last", picker: "dayPicker", day: Presets.DayPreset.vintageParchment, night: Presets.NightPreset.onyx, index: 2 },
                { tag: "night, second", picker: "nightPicker", day: Presets.DayPreset.highContrast, night: Presets.NightPreset.claudeWarm, index: 1 }
            ];
        }

        function test_pickerListOpensOverTheSelection(data) {
            if (Qt.platform.os === "osx")
                skip("the native picker");
            controller.setDayPreset(data.day);
            controller.setNightPreset(data.night);
            settle();
            const picker = item(data.picker);
            compare(picker.currentIndex, data.index);
            mouseClick(picker);
            tryVerify(() => picker.popup.opened, 5000, "the list opens");
            const list = picker.popup.contentItem;
            tryVerify(() => list.itemAtIndex(picker.count - 1) !== null, 5000, "every option is shown");

            for (let at = 0; at < picker.count; ++at) {
                const mark = findChild(list.itemAtIndex(at), "checkMark");
                verify(mark, "option " + at + " has a place for the mark");
                compare(mark.visible, at === data.index, "option " + at + "'s mark");
            }
            const selected = list.itemAtIndex(data.index);
            fuzzyCompare(selected.mapToItem(stage, 0, selected.height / 2).y,
                         picker.mapToItem(stage, 0, picker.height / 2).y, 1,
                         "the selected case lies over the button");
            // The list's text starts where the button's does.
            const button = picker.contentItem;
            const optionText = findChild(selected, "optionText");
            verify(optionText, "the option has its text");
            fuzzyCompare(optionText.mapToItem(stage, optionText.leftPadding, 0).x,
                         button.mapToItem(stage, button.leftPadding, 0).x, 1, "text edge");
            fuzzyCompare(textSizeOf(optionText), textSizeOf(button), 0.01);

            // The pointer rests on the selected case, which is highlighted warm.
            verify(selected.highlighted, "the option under the pointer is highlighted");
            verify(isWarm(Style.highlight), "the highlight is warm");
            const face = pixelOf(grabImage(stage), selected, selected.width - 3, selected.height / 2);
            comparePixel(face, over(Style.controlFace, Style.highlight, Style.rowHighlightOpacity),
                         "the highlighted option");

            keyClick(Qt.Key_Escape);
            tryVerify(() => !picker.popup.visible, 5000, "the list closes");
            compare(picker.currentIndex, data.index);
            compare(controller.calls, []);
        }

        // Every focus ring, the switch's and the pickers', is the warm highlight, and shows only
        // while the control has the keyboard's focus.
        function test_focusRingsAreWarm_data() {
            return [
                { tag: "switch", name: "enableSwitch" },
                { tag: "day picker", name: "dayPicker" },
                { tag: "night picker", name: "nightPicker" }
            ];
        }

        function test_focusRingsAreWarm(data) {
            if (Qt.platform.os === "osx")
                skip("the native controls");
            const control = item(data.name);
            const ring = findChild(control, "focusRing");
            verify(ring, data.name + " has a focus ring");
            verify(!ring.visible, "no ring without the focus");

            control.forceActiveFocus(Qt.TabFocusReason);
            verify(control.visualFocus);
            verify(ring.visible, "the ring shows the keyboard's focus");
            const band = pixelOf(grabImage(stage), ring, ring.border.width / 2, ring.height / 2);
            comparePixel(band, over(card, Style.highlight, Style.focusRingOpacity), "the ring");
            verify(isWarm(band), "the ring is warm");
        }

        // The busy spinner turns in the window's palette, not the style's gray.
        function test_spinnerIsWarm() {
            if (Qt.platform.os === "osx")
                skip("the native spinner");
            controller.setIsBusy(true);
            settle();
            const frame = item("spinnerFrame");
            const picture = grabImage(stage);
            let warm = 0;
            for (let x = 0; x < frame.width; ++x) {
                for (let y = 0; y < frame.height; ++y) {
                    const pixel = pixelOf(picture, frame, x, y);
                    if (pixel.r - pixel.b > 0.25)
                        ++warm;
                }
            }
            verify(warm > 20, "waxRed spokes: " + warm + " pixels");
        }

        // The context menu highlights its commands in the same warm highlight.
        function test_contextMenuHighlightIsWarm_data() {
            return [
                { tag: "new window", name: "newWindowItem" },
                { tag: "quit", name: "quitItem" }
            ];
        }

        function test_contextMenuHighlightIsWarm(data) {
            const menu = createTemporaryObject(menuComponent, stage);
            menu.popup(10, 10);
            tryVerify(() => menu.opened, 5000, "the menu opens");
            const command = findChild(menu, data.name);
            verify(command);
            for (let at = 0; at < menu.count; ++at) {
                if (menu.itemAt(at) === command)
                    menu.currentIndex = at;
            }
            tryVerify(() => command.highlighted, 5000, "the command is highlighted");
            const face = pixelOf(grabImage(stage), command, command.width - 3, command.height / 2);
            comparePixel(face, over(Style.controlFace, Style.highlight, Style.rowHighlightOpacity),
                         "the highlighted command");
            menu.close();
            tryVerify(() => !menu.visible, 5000, "the menu closes");
        }

        function test_pickersShowTheControllersPresets() {
            const day = item("dayPicker");
            const night = item("nightPicker");
            compare(day.count, 3);
            compare(night.count, 2);
            compare(day.textAt(0), "高对比暖白");
            compare(day.textAt(2), "复古羊皮纸");
            compare(night.textAt(1), "Claude 暖纸深夜");

            controller.setDayPreset(Presets.DayPreset.vintageParchment);
            compare(day.currentIndex, 2);
            compare(day.currentText, "复古羊皮纸");
            compare(night.currentText, "官方碳黑");
            controller.setNightPreset(Presets.NightPreset.claudeWarm);
            compare(night.currentText, "Claude 暖纸深夜");
            compare(day.currentText, "复古羊皮纸");
            controller.setDayPreset(Presets.DayPreset.highContrast);
            compare(day.currentText, "高对比暖白");
            compare(controller.calls, []);
        }
    }
}
