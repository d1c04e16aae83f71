#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The window as a screen reader meets it.

The real window (the launcher tests/ui/atspiwindow_main.cpp: the application over a patch this
test scripts) runs on an X server of the test's own, on the session bus the test runs under
(dbus-run-session), with the accessibility bus and its registry, which that bus starts when asked.
The bus is marked as one a screen reader listens on, as Orca marks it, before the application
starts. This client then reads and drives the window only through AT-SPI, the way a screen reader
does: the tree of accessible objects, their states and actions, the events they send, and keys
sent through the registry.

    tst_atspi.py <atspiwindow launcher> [unittest options]

Exits with 77 (skipped) where this Python has no pyatspi (Debian: python3-pyatspi).
"""

import collections
import ctypes
import importlib.util
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

SKIPPED = 77

# Every wait is for something that comes far sooner; a slow machine scales them as it scales the
# C++ tests' waits.
FACTOR = max(1.0, float(os.environ.get("CORVELLA_TEST_TIMEOUT_FACTOR", "1") or "1"))
DEADLINE = 30.0 * FACTOR
# How long an event that a key or a run's end brings (an announcement, a focus) may take to come,
# and how long more events are collected after an announcement, so that a second one of the same
# run would be seen.
EVENT_DEADLINE = 5.0 * FACTOR
AFTERMATH = 1.0 * FACTOR
# Longer than any line the window has to say; the failed install's output is hundreds of KB.
LONGEST_TEXT = 2000

# What the window says, as the user reads it.
SWITCH_NAME = "开启汉化"
SWITCH_ROLES = ("check box", "toggle button")
ON_LINE = "已开启 · 中文界面 + 暖纸主题"
OFF_LINE = "已关闭 · 原版英文界面"
STATUS_ON_WAITING = "已开启 · 等待 Antigravity 启动（启动后自动汉化）"
STATUS_OFF = "已关闭 · Antigravity 保持原版英文界面"
FAILURE_FIRST_LINE = "安装失败：无法写入补丁文件"
ANNOUNCEMENT_ROLES = ("alert", "notification")
LIST_ROLES = ("list", "list box")
# The names, among Qt's and other toolkits' actions, of the one that invokes an item.
INVOKING_ACTIONS = ("press", "trigger", "activate", "click")

# X keysyms of the keys the test presses.
KEY_SPACE = 0x20
KEY_DOWN = 0xFF54
KEY_F10 = 0xFFC7
# X's modifier mask of Shift.
SHIFT_MASK = 1

# The modules that need the display and the bus in place first.
GLib = None
pyatspi = None


# ---------------------------------------------------------------------------------------------
# The session: an X server and the accessibility bus, shared by every test.


def die_with_the_test():
    """In a child, before it runs its program: killed when the test ends, however it ends."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


class Session:
    xvfb = None
    display = None
    # What each launcher wrote to its standard error, shown after the results.
    messages = []


def start_x_server():
    """An Xvfb on a display it picks itself, which it names on a pipe once it listens."""
    read_end, write_end = os.pipe()
    Session.xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
         "-screen", "0", "640x560x24"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_the_test)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + DEADLINE
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        raise RuntimeError("Xvfb did not name its display")
    Session.display = ":" + number.decode().strip()
    os.environ["DISPLAY"] = Session.display


def mark_bus_for_a_screen_reader():
    """Gives the bus's services the display, and says a screen reader listens, before any
    application asks (that asking starts the accessibility bus and its registry, which then know
    the display: the registry synthesizes keys on it)."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib as glib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "UpdateActivationEnvironment",
                  glib.Variant("(a{ss})", ({"DISPLAY": Session.display},)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    for status in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      glib.Variant("(ssv)", ("org.a11y.Status", status, glib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, -1, None)


# ---------------------------------------------------------------------------------------------
# Events: every event of the application under test, in the order it came.

Event = collections.namedtuple("Event", "type role name description detail1 any_data")

LISTENED = ("object:state-changed", "focus:", "object:property-change:accessible-name",
            "object:property-change:accessible-description", "object:children-changed",
            "object:text-changed", "window")


class Recorder:
    pid = None
    events = []


def text_of(value):
    """An event's any_data as text: an object's name, or the value itself."""
    if value is None:
        return ""
    if hasattr(value, "get_name"):
        try:
            return value.get_name() or ""
        except Exception:
            return ""
    return str(value)


def on_event(event):
    # Read at once, as a screen reader reads the source when the event comes; an object already
    # gone reads as nothing.
    try:
        if event.source.get_process_id() != Recorder.pid:
            return
    except Exception:
        return
    try:
        role, name, description = (event.source.getRoleName(), event.source.name or "",
                                   event.source.description or "")
    except Exception:
        role, name, description = None, "", ""
    Recorder.events.append(Event(str(event.type), role, name, description, event.detail1,
                                 text_of(event.any_data)))


def pump(seconds):
    """Lets the events that come in the next seconds arrive."""
    loop = GLib.MainLoop()
    GLib.timeout_add(max(1, int(seconds * 1000)), loop.quit)
    loop.run()


def wait_until(what, predicate, timeout=DEADLINE, explain=None):
    """Pumps events until predicate() gives something true, and returns that; fails after the
    timeout, saying what explain() gives, if anything."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            message = "waited %.0f s in vain for %s" % (timeout, what)
            raise AssertionError(message + (":\n" + explain() if explain else ""))
        pump(0.05)


def describe(events):
    return "\n".join("  %s %s %r%s detail1=%s any_data=%r" % (
        e.type, e.role, shorten(e.name),
        " description=%r" % shorten(e.description) if e.description else "",
        e.detail1, shorten(e.any_data)) for e in events) or "  (none)"


def shorten(text, limit=120):
    return text if len(text) <= limit else "%s… (%d characters)" % (text[:limit], len(text))


def is_switch_focus(event):
    return (event.role in SWITCH_ROLES and event.name == SWITCH_NAME
            and (event.type.startswith("focus")
                 or (event.type == "object:state-changed:focused" and event.detail1 == 1)))


def is_announcement(event):
    return (event.type == "object:state-changed:showing" and event.detail1 == 1
            and event.role in ANNOUNCEMENT_ROLES)


# ---------------------------------------------------------------------------------------------
# The tree.


def states(node):
    try:
        return {pyatspi.stateToString(state) for state in node.getState().getStates()}
    except Exception:
        return set()


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return None


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def nodes(root):
    """Every object below root, root first; objects that go away meanwhile are left out."""
    pending = [root]
    while pending:
        node = pending.pop()
        yield node
        try:
            count = node.childCount
            children = [node.getChildAtIndex(index) for index in range(count)]
        except Exception:
            continue
        pending.extend(reversed([child for child in children if child is not None]))


def find_all(root, roles=None, name_is=None, showing=None):
    found = []
    for node in nodes(root):
        if roles is not None and role(node) not in roles:
            continue
        if name_is is not None and name(node) != name_is:
            continue
        if showing is not None and ("showing" in states(node)) != showing:
            continue
        found.append(node)
    return found


def find_one(root, roles=None, name_is=None, showing=None):
    found = find_all(root, roles, name_is, showing)
    return found[0] if found else None


def actions(node):
    """The names of the node's actions, as the toolkit gives them (not translated)."""
    try:
        if "Action" not in node.get_interfaces():
            return []
        # Atspi marks the call deprecated, with no other way to the untranslated name.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            return [node.get_action_name(index) for index in range(node.get_n_actions())]
    except Exception:
        return []


def do_action(node, names, what):
    """Does the first of the node's actions that is one of names (compared without case)."""
    offered = actions(node)
    for index, action_name in enumerate(offered):
        if action_name.lower() in names:
            node.do_action(index)
            return
    raise AssertionError("%s offers no action among %s; it offers %s"
                         % (what, list(names), offered))


def outline(root):
    """The tree as text, for failure messages."""
    def line(node, depth):
        return "  " * depth + "%s %r %s %s" % (role(node), shorten(name(node), 60),
                                               sorted(states(node)), actions(node))

    lines = []

    def walk(node, depth):
        lines.append(line(node, depth))
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            return
        for child in children:
            if child is not None:
                walk(child, depth + 1)
    walk(root, 0)
    return "\n".join(lines)


def press_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def press_shift_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(SHIFT_MASK, None, pyatspi.KEY_LOCKMODIFIERS)
    try:
        press_key(keysym)
    finally:
        pyatspi.Registry.generateKeyboardEvent(SHIFT_MASK, None, pyatspi.KEY_UNLOCKMODIFIERS)


# ---------------------------------------------------------------------------------------------
# One application under test.


class Application:
    """The launcher, started with a throwaway home and scenario, until close(). Its messages
    are kept under the label."""

    def __init__(self, label, install="succeed", config=None, agent_loaded=False):
        self.label = label
        self.place = tempfile.TemporaryDirectory(prefix="tst_atspi-", ignore_cleanup_errors=True)
        home = os.path.join(self.place.name, "home")
        runtime = os.path.join(self.place.name, "runtime")
        os.mkdir(home)
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ)
        environment.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            # The launcher's world goes in here too, and with it the holds of its runs.
            "TMPDIR": self.place.name,
            "DISPLAY": Session.display,
            "QT_QPA_PLATFORM": "xcb",
            # What assistive technologies read does not depend on how the window is drawn; the
            # software renderer keeps the spinner cheap on a loaded machine.
            "QT_QUICK_BACKEND": "software",
            "ATSPIWINDOW_INSTALL": install,
        })
        environment.pop("AT_SPI_BUS_ADDRESS", None)
        # Under AddressSanitizer, leaks are checked where the same window starts offscreen: on
        # X11, Mesa's llvmpipe is unloaded before LeakSanitizer could name what it keeps.
        if "ASAN_OPTIONS" in environment:
            environment["ASAN_OPTIONS"] += ":detect_leaks=0"
        if config is not None:
            environment["ATSPIWINDOW_CONFIG"] = json.dumps(config)
        if agent_loaded:
            environment["ATSPIWINDOW_AGENT"] = "loaded"
        self.output_path = os.path.join(self.place.name, "launcher.out")
        self.messages_path = os.path.join(self.place.name, "launcher.err")
        with open(self.output_path, "wb") as output, open(self.messages_path, "wb") as messages:
            self.process = subprocess.Popen(
                [LAUNCHER], env=environment, stdin=subprocess.PIPE, stdout=output,
                stderr=messages, start_new_session=True, preexec_fn=die_with_the_test)
        Recorder.pid = self.process.pid
        Recorder.events = []
        try:
            self.config_path = wait_until("the launcher to name its configuration file",
                                          self._named_config)
            self.app = wait_until("the application with a frame \"Corvella\" on the desktop",
                                  self._find_application)
            # Keys reach the window once it is the active one: its shortcuts only then.
            wait_until("the window to be the active one", lambda: "active" in states(self.frame),
                       explain=lambda: outline(self.frame))
        except BaseException:
            self.close()
            raise

    def _named_config(self):
        if self.process.poll() is not None:
            raise AssertionError("the launcher ended with status %s" % self.process.returncode)
        with open(self.output_path, encoding="utf-8") as output:
            first = output.readline()
        if first.endswith("\n") and first.startswith("config "):
            return first[len("config "):-1]
        return None

    def _find_application(self):
        if self.process.poll() is not None:
            raise AssertionError("the launcher ended with status %s" % self.process.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is None or app.get_process_id() != self.process.pid:
                    continue
            except Exception:
                continue
            if self.frames(app):
                return app
        return None

    def frames(self, app=None):
        """The application's windows."""
        app = app or self.app
        try:
            windows = [app.getChildAtIndex(index) for index in range(app.childCount)]
        except Exception:
            return []
        return [window for window in windows
                if window is not None and role(window) == "frame" and name(window) == "Corvella"]

    @property
    def frame(self):
        return self.frames()[0]

    def switch(self):
        return find_one(self.frame, roles=SWITCH_ROLES, name_is=SWITCH_NAME)

    def focus(self, node, what):
        """Gives the node the keyboard focus, as a screen reader's focus command does."""
        node.grab_focus()
        wait_until("%s to take the keyboard focus" % what, lambda: "focused" in states(node),
                   explain=lambda: outline(self.frame))

    def tell(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def config(self):
        try:
            with open(self.config_path, encoding="utf-8") as config:
                return json.load(config)
        except (OSError, ValueError):
            return {}

    def close(self):
        if self.process.poll() is None:
            try:
                self.tell("release")
            except OSError:
                pass
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        self.process.stdin.close()
        Recorder.pid = None
        with open(self.messages_path, encoding="utf-8", errors="replace") as messages:
            text = messages.read().strip()
        if text:
            Session.messages.append((self.label, text))
        # Removing the world ends whatever of its runs still waits on a hold there.
        self.place.cleanup()


# ---------------------------------------------------------------------------------------------
# A run of the switch: its outcome, and the spinner and the switch meanwhile.


class RunOfTheSwitch:
    """One run of the switch, driven from the keyboard (Space on the focused switch), recorded
    once per scenario; each test reads one behaviour from the record. A scenario: how the patch's
    install goes, the state the window starts in, and what the window must say."""

    install = "succeed"
    config = None
    agent_loaded = False
    # The checked state's changes the switch announces, in order.
    checked_changes = []
    announced = None
    checked_at_end = None
    description_at_end = None
    status_at_end = None
    error_first_line = None

    @classmethod
    def setUpClass(cls):
        cls.application = Application(cls.__name__, cls.install, cls.config, cls.agent_loaded)
        try:
            cls.record_a_run()
        except BaseException:
            cls.application.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.application.close()

    @classmethod
    def record_a_run(cls):
        application = cls.application
        switch = wait_until("the switch", application.switch,
                            explain=lambda: outline(application.frame))
        application.focus(switch, "the switch")
        cls.run_start = len(Recorder.events)
        press_key(KEY_SPACE)
        # The run waits at its start (install or uninstall) until released: the window shows it
        # under way.
        wait_until("the run to begin (a busy object, or the switch hidden)", cls.run_under_way,
                   explain=lambda: outline(application.frame))
        cls.run_began = len(Recorder.events) - cls.run_start
        pump(0.3)
        cls.during_run = [(role(node), name(node), states(node))
                          for node in find_all(application.frame, showing=True)]
        application.tell("release")
        wait_until("the run to end (the spinner gone, the switch showing again)", cls.run_ended,
                   explain=lambda: outline(application.frame))
        try:
            wait_until("an announcement", lambda: any(
                map(is_announcement, Recorder.events[cls.run_start:])), EVENT_DEADLINE)
        except AssertionError:
            pass  # the test that wants one says so
        pump(AFTERMATH)
        cls.events = list(Recorder.events[cls.run_start:])
        cls.all_events = list(Recorder.events)
        switch = application.switch()
        cls.switch_at_end = (states(switch), switch.description if switch else None)
        cls.tree_at_end = outline(application.frame)
        cls.names_at_end = [name(node) for node in find_all(application.frame, showing=True)]

    @classmethod
    def busy_objects(cls):
        return [node for node in find_all(cls.application.frame, showing=True)
                if role(node) == "progress bar" or "busy" in states(node)]

    @classmethod
    def run_under_way(cls):
        switch = cls.application.switch()
        return bool(cls.busy_objects()) or switch is None or "showing" not in states(switch)

    @classmethod
    def run_ended(cls):
        switch = cls.application.switch()
        return (switch is not None and "showing" in states(switch)
                and not cls.busy_objects())

    def test_spinner_is_a_busy_progress_bar(self):
        spinners = [(node_role, node_name) for node_role, node_name, node_states in self.during_run
                    if node_role == "progress bar" and "busy" in node_states]
        if not spinners:
            self.fail("no showing progress bar with state busy during the run; showing then:\n"
                      + "\n".join("  %s %r %s" % (r, shorten(n, 60), sorted(s))
                                  for r, n, s in self.during_run))

    def test_switch_changes_its_checked_state_once(self):
        changes = [e for e in self.events if e.type == "object:state-changed:checked"
                   and e.role in SWITCH_ROLES and e.name == SWITCH_NAME]
        self.assertEqual([e.detail1 for e in changes], self.checked_changes,
                         "the switch's checked state changed as follows (expected %s):\n%s"
                         % (self.checked_changes, describe(changes)))

    def test_outcome_announced_once_after_the_focus_returns(self):
        announcements = [(index, e) for index, e in enumerate(self.events) if is_announcement(e)]
        self.assertEqual(len(announcements), 1,
                         "expected one announcement (role %s, showing) of %r; got:\n%s\n"
                         "all events of the run:\n%s"
                         % (" or ".join(ANNOUNCEMENT_ROLES), self.announced,
                            describe([e for _, e in announcements]), describe(self.events)))
        index, announcement = announcements[0]
        self.assertEqual(announcement.name, self.announced,
                         "the announcement names something else than the outcome")
        # The switch had the focus before the run; once the run is under way, a focus event on
        # it is the focus coming back at the run's end.
        focus_returns = [i for i, e in enumerate(self.events)
                         if i >= self.run_began and is_switch_focus(e)]
        self.assertTrue(focus_returns and focus_returns[0] < index,
                        "the announcement did not follow the focus's return to the switch:\n%s"
                        % describe(self.events))

    def test_switch_description_is_its_on_off_line(self):
        switch_states, description = self.switch_at_end
        self.assertEqual("checked" in switch_states, self.checked_at_end,
                         "the switch's checked state at the end: " + str(sorted(switch_states)))
        self.assertEqual(description, self.description_at_end,
                         "the switch's description at the end")

    def test_status_line_states_the_outcome(self):
        if self.status_at_end not in self.names_at_end:
            self.fail("no status line %r; the window at the end:\n%s"
                      % (self.status_at_end, self.tree_at_end))

    def test_error_line_is_the_errors_first_line(self):
        # The error line, and whatever else says the error (an announcement may).
        errors = [shorten(text) for text in self.names_at_end if text.startswith("安装失败")]
        if self.error_first_line is None:
            self.assertEqual(errors, [], "a successful run shows an error")
            return
        self.assertTrue(errors, "no error line; the window at the end:\n" + self.tree_at_end)
        self.assertEqual(set(errors), {self.error_first_line},
                         "the error line's name is not the error's first line")

    def test_no_event_carries_a_flood_of_text(self):
        long = [e for e in self.all_events
                if max(len(e.name), len(e.description), len(e.any_data)) > LONGEST_TEXT]
        if long:
            self.fail("events carrying more than %d characters:\n%s"
                      % (LONGEST_TEXT, describe(long)))


class SwitchOnSucceeds(RunOfTheSwitch, unittest.TestCase):
    checked_changes = [1]
    announced = STATUS_ON_WAITING
    checked_at_end = True
    description_at_end = ON_LINE
    status_at_end = STATUS_ON_WAITING


class SwitchOnFails(RunOfTheSwitch, unittest.TestCase):
    install = "fail"
    checked_changes = []
    announced = FAILURE_FIRST_LINE
    checked_at_end = False
    description_at_end = OFF_LINE
    status_at_end = STATUS_OFF
    error_first_line = FAILURE_FIRST_LINE


class SwitchOffSucceeds(RunOfTheSwitch, unittest.TestCase):
    config = {"enabled": True, "preset": "high-contrast", "darkPreset": "onyx"}
    agent_loaded = True
    checked_changes = [0]
    announced = STATUS_OFF
    checked_at_end = False
    description_at_end = OFF_LINE
    status_at_end = STATUS_OFF


# ---------------------------------------------------------------------------------------------
# The pickers and the context menu.

Picker = collections.namedtuple("Picker", "label options ids config_key current")

# The presets the window starts with are not the first of each list everywhere, so that a mark
# on the first option is not taken for the current one's.
PICKER_CONFIG = {"preset": "claude-desktop", "darkPreset": "onyx"}
PICKERS = [
    Picker("白天主题", ["高对比暖白", "Claude 净白", "复古羊皮纸"],
           ["high-contrast", "claude-desktop", "parchment"], "preset", 1),
    Picker("夜间主题", ["官方碳黑", "Claude 暖纸深夜"], ["onyx", "claude-warm"], "darkPreset", 0),
]


class Pickers(unittest.TestCase):
    """Each picker in a window of its own."""

    def launch(self, case):
        application = Application("%s (%s)" % (self.id(), case.label), config=PICKER_CONFIG)
        self.addCleanup(application.close)
        return application

    def picker(self, application, case):
        return wait_until("a combo box %r" % case.label, lambda: find_one(
            application.frame, roles=("combo box",), name_is=case.label),
            explain=lambda: outline(application.frame))

    def options(self, application, case):
        """The showing list items named by the picker's options, in the list's order."""
        items = find_all(application.frame, roles=("list item",), showing=True)
        return [item for item in items if name(item) in case.options]

    def open_by_keyboard(self, application, case):
        picker = self.picker(application, case)
        application.focus(picker, "the picker %r" % case.label)
        press_key(KEY_SPACE)
        wait_until("the list of %r to open" % case.label,
                   lambda: len(self.options(application, case)) == len(case.options),
                   explain=lambda: outline(application.frame))
        return picker

    def test_picker_is_an_expandable_combo_box(self):
        for case in PICKERS:
            with self.subTest(picker=case.label):
                application = self.launch(case)
                picker = self.picker(application, case)
                self.assertIn("press", [a.lower() for a in actions(picker)],
                              "the picker's actions")
                self.assertIn("expandable", states(picker), "the picker's states")
                self.assertNotIn("expanded", states(picker), "the picker's states, closed")

    def test_press_opens_the_list_with_the_current_option_checked(self):
        for case in PICKERS:
            with self.subTest(picker=case.label):
                application = self.launch(case)
                picker = self.picker(application, case)
                do_action(picker, ("press",), "the picker %r" % case.label)
                wait_until("the picker to say it is expanded",
                           lambda: "expanded" in states(picker),
                           explain=lambda: outline(application.frame))
                lists = wait_until("a list named %r showing" % case.label, lambda: find_all(
                    application.frame, roles=LIST_ROLES, name_is=case.label, showing=True),
                    explain=lambda: outline(application.frame))
                self.assertEqual(len(lists), 1, outline(application.frame))
                items = find_all(lists[0], roles=("list item",))
                self.assertEqual([name(item) for item in items], case.options,
                                 "the list's options:\n" + outline(lists[0]))
                for item in items:
                    self.assertTrue(
                        [a for a in actions(item) if a.lower() in INVOKING_ACTIONS],
                        "the option %r offers no action to choose it: %s"
                        % (name(item), actions(item)))
                checked = [name(item) for item in items if "checked" in states(item)]
                self.assertEqual(checked, [case.options[case.current]],
                                 "the options marked checked")

    def test_down_key_focuses_the_next_option(self):
        for case in PICKERS:
            with self.subTest(picker=case.label):
                application = self.launch(case)
                self.open_by_keyboard(application, case)
                pump(0.2)
                start = len(Recorder.events)
                press_key(KEY_DOWN)
                following = case.options[case.current + 1]

                def focus_on_following():
                    return [e for e in Recorder.events[start:]
                            if e.role == "list item" and e.name == following
                            and (e.type.startswith("focus")
                                 or (e.type == "object:state-changed:focused"
                                     and e.detail1 == 1))]
                try:
                    wait_until("a focus event on %r" % following, focus_on_following,
                               EVENT_DEADLINE)
                except AssertionError as error:
                    raise AssertionError("%s; events after Down:\n%s"
                                         % (error, describe(Recorder.events[start:])))

    def test_choosing_an_option_stores_it_and_closes_the_list(self):
        for case in PICKERS:
            with self.subTest(picker=case.label):
                application = self.launch(case)
                picker = self.open_by_keyboard(application, case)
                chosen = (case.current + 1) % len(case.options)
                option = [item for item in self.options(application, case)
                          if name(item) == case.options[chosen]][0]
                start = len(Recorder.events)
                do_action(option, INVOKING_ACTIONS, "the option %r" % case.options[chosen])
                wait_until("the configuration to hold %s %r"
                           % (case.config_key, case.ids[chosen]),
                           lambda: application.config().get(case.config_key)
                           == case.ids[chosen])
                wait_until("the list to close", lambda: not self.options(application, case),
                           explain=lambda: outline(application.frame))
                wait_until("the picker to say it is no longer expanded",
                           lambda: "expanded" not in states(picker),
                           explain=lambda: outline(application.frame))

                # The screen reader's focus goes back from the option to the picker, which kept
                # the keyboard all along.
                def focus_on_picker():
                    return [e for e in Recorder.events[start:]
                            if e.role == "combo box" and e.name == case.label
                            and (e.type.startswith("focus")
                                 or (e.type == "object:state-changed:focused"
                                     and e.detail1 == 1))]
                try:
                    wait_until("a focus event on the picker %r" % case.label, focus_on_picker,
                               EVENT_DEADLINE)
                except AssertionError as error:
                    raise AssertionError("%s; events after the choice:\n%s"
                                         % (error, describe(Recorder.events[start:])))


class ContextMenu(unittest.TestCase):
    """The window's commands, as the keyboard opens them: Shift+F10 on the focused switch."""

    def open_menu(self):
        application = Application(self.id())
        self.addCleanup(application.close)
        switch = wait_until("the switch", application.switch,
                            explain=lambda: outline(application.frame))
        application.focus(switch, "the switch")
        press_shift_key(KEY_F10)
        items = wait_until("the context menu's items", lambda: find_all(
            application.frame, roles=("menu item",), showing=True),
            explain=lambda: outline(application.frame))
        return application, items

    def test_items_offer_an_action(self):
        application, items = self.open_menu()
        for item in items:
            self.assertTrue([a for a in actions(item) if a.lower() in INVOKING_ACTIONS],
                            "the menu item %r offers no action to invoke it: %s"
                            % (name(item), actions(item)))

    def test_new_window_item_opens_a_second_window(self):
        application, items = self.open_menu()
        new_window = [item for item in items if name(item) == "新建窗口"]
        self.assertEqual(len(new_window), 1, "the menu:\n" + outline(application.frame))
        do_action(new_window[0], INVOKING_ACTIONS, "the menu item 新建窗口")
        wait_until("a second frame \"Corvella\"", lambda: len(application.frames()) == 2,
                   explain=lambda: outline(application.app))


# ---------------------------------------------------------------------------------------------

LAUNCHER = None


def main():
    global LAUNCHER, GLib, pyatspi
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    LAUNCHER = os.path.abspath(sys.argv[1])
    if importlib.util.find_spec("pyatspi") is None:
        print("SKIP: this Python (%s) has no pyatspi (Debian: python3-pyatspi)" % sys.executable)
        return SKIPPED
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no session bus: run under dbus-run-session", file=sys.stderr)
        return 2
    try:
        start_x_server()
        mark_bus_for_a_screen_reader()
        import pyatspi as atspi
        from gi.repository import GLib as glib
        GLib, pyatspi = glib, atspi
        pyatspi.Registry.registerEventListener(on_event, *LISTENED)
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False, verbosity=2)
        for label, text in Session.messages:
            print("\nThe launcher's messages in %s:\n%s" % (label, text), file=sys.stderr)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if Session.xvfb is not None:
            Session.xvfb.kill()
            Session.xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
