"""The Windows program under Wine as a screen reader sees it through MSAA:
a client of its own process (msaa_client.exe) reads the whole tree of the
running dialog, drives it, and hears its events; the table of controls is
the one the Linux accessibility test reads through AT-SPI.

Usage: msaa_test.py STAGED_PROGRAM MSAA_CLIENT [TEST_NAME...]
"""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, display

import dialog_driver
import wine_test
from accessible_controls import CONTROLS, FOCUSABLE_ROLES
from dialog_driver import ERROR_TITLE, LOAD_ERROR_TITLE, TITLE, read_settings, write_settings
from fixtures import OLD_BYTES, SAMPLE_BYTES

CLIENT = None

# oleacc.h's values.
ROLE_SYSTEM_ALERT = 0x08
ROLE_SYSTEM_WINDOW = 0x09
ROLE_SYSTEM_MENUITEM = 0x0C
ROLE_SYSTEM_DIALOG = 0x12
ROLE_SYSTEM_STATICTEXT = 0x29
ROLE_SYSTEM_PUSHBUTTON = 0x2B
ROLES = {
    "label": ROLE_SYSTEM_STATICTEXT,
    "text": 0x2A,
    "separator": 0x15,
    "check box": 0x2C,
    "radio button": 0x2D,
    "push button": ROLE_SYSTEM_PUSHBUTTON,
}
STATE_SYSTEM_UNAVAILABLE = 0x1
STATE_SYSTEM_FOCUSED = 0x4
STATE_SYSTEM_CHECKED = 0x10
STATE_SYSTEM_INVISIBLE = 0x8000
STATE_SYSTEM_FOCUSABLE = 0x100000
E_INVALIDARG = -0x7FF8FFA9  # 0x80070057
E_FAIL = -0x7FFFBFFB  # 0x80004005
NAVDIR_UP, NAVDIR_LASTCHILD = 1, 8
ROLE_SYSTEM_DIALOG = 0x12
EVENT_SYSTEM_ALERT = 0x0002
EVENT_SYSTEM_DIALOGSTART = 0x0010
EVENT_OBJECT_FOCUS = 0x8005
EVENT_OBJECT_STATECHANGE = 0x800A
EVENT_OBJECT_VALUECHANGE = 0x800E


def name(node):
    return node["name"] or ""


def private_copy(built, folder, timeout=120):
    """The client copied out of the build tree, which a build running beside
    the tests may be relinking: only a file no longer being written, and
    unchanged while copied, is taken."""
    copy = os.path.join(folder, os.path.basename(built))
    deadline = time.monotonic() + timeout
    while True:
        before = os.stat(built)
        if time.time() - before.st_mtime > 2:
            shutil.copyfile(built, copy)
            after = os.stat(built)
            if (after.st_mtime_ns, after.st_size, after.st_ino) == (
                before.st_mtime_ns,
                before.st_size,
                before.st_ino,
            ):
                return copy
        if time.monotonic() > deadline:
            raise AssertionError("%s kept changing" % built)
        time.sleep(0.5)


class ClientEnded(AssertionError):
    pass


class Client:
    """One run of the client; its answers and events come as JSON lines."""

    # Under load, Wine may take long to start a process.
    START_TIMEOUT = 90
    ENDED = object()  # what the reader queues when the client's output ends

    def __init__(self):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ("wine", CLIENT),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self.errors,
            encoding="utf-8",
        )
        self.lines = queue.Queue()
        self.events = []
        self.seen = []  # every event, waited for or not
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        try:
            ready = self.next_line(time.monotonic() + self.START_TIMEOUT, "start")
            assert ready == {"ready": True}, ready
        except BaseException:
            self.process.kill()
            self.close()
            raise

    def read(self):
        try:
            for line in self.process.stdout:
                try:
                    self.lines.put(json.loads(line))
                except ValueError:
                    self.lines.put({"not json": line})
        finally:
            self.lines.put(self.ENDED)

    def ended(self, doing):
        """Why the client is gone, with what it wrote to its standard error."""
        try:
            code = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = "still running"
        # Read at an offset of its own: the file's is the client's too.
        errors = os.pread(self.errors.fileno(), 1 << 16, 0).decode("utf-8", "replace")
        return ClientEnded(
            "the client ended (%s) before it would %s; its errors: %r" % (code, doing, errors)
        )

    def next_line(self, deadline, doing="answer"):
        try:
            line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            raise AssertionError("the client did not %s in time" % doing) from None
        if line is self.ENDED:
            self.lines.put(line)  # for whoever waits next
            raise self.ended(doing)
        if "event" in line:
            self.seen.append(line)
        return line

    def ask(self, *words, timeout=30):
        try:
            self.process.stdin.write("\t".join(str(w) for w in words) + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise self.ended("read %r" % (words,)) from None
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(deadline, "answer %r" % (words,))
            if "event" in line:
                self.events.append(line)
            else:
                return line

    def act(self, verb, title, role, control, *value):
        answer = self.ask(verb, title, ROLES[role], control, *value)
        assert answer.get("hr") == 0, (verb, control, answer)

    def wait_event(self, test, timeout=15):
        """The first event since the last one waited for that passes the test."""
        deadline = time.monotonic() + timeout
        passed = []
        while True:
            while self.events:
                event = self.events.pop(0)
                if test(event):
                    return event
                passed.append(event)
            try:
                line = self.next_line(deadline)
            except ClientEnded:
                raise
            except AssertionError:
                raise AssertionError("no such event among %r" % passed) from None
            if "event" in line:
                self.events.append(line)

    def close(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass  # already gone: what it left is told where it was asked
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        self.process.stdout.close()
        self.errors.close()


class MsaaTestCase(wine_test.WineDialogTestCase):
    def setUp(self):
        super().setUp()
        self.client = Client()

    def tearDown(self):
        super().tearDown()
        self.client.close()

    def tree(self, title=TITLE):
        tree = self.client.ask("tree", title)
        self.assertIn("nodes", tree, tree)
        self.assertEqual(
            [n for n in tree["nodes"] if "error" in n], [], "a child's parent is wrong"
        )
        self.assertEqual(
            [(name(n), n["enumeration"]) for n in tree["nodes"] if n["enumeration"] != "ok"],
            [],
            "children not enumerated whole",
        )
        return tree


class Tree(MsaaTestCase):
    def test_every_control_as_the_table_says(self):
        write_settings(SAMPLE_BYTES)  # 800, 600, Relatif, Sombre
        d = self.start()
        tree = self.tree()
        window, controls = tree["nodes"][0], tree["nodes"][1:]
        self.assertEqual(
            (window["name"], window["role"], window["children"]),
            (TITLE, ROLE_SYSTEM_DIALOG, len(CONTROLS)),
        )
        self.assertEqual(window["location"], tree["client_area"])
        self.assertEqual([n["depth"] for n in controls], [1] * len(CONTROLS))
        self.assertEqual(
            [(n["role"], name(n)) for n in controls],
            [(ROLES[role], text) for role, text in CONTROLS],
        )

        self.assertEqual(
            [n["value"] for n in controls if n["role"] == ROLES["text"]], ["800", "600"]
        )
        self.assertEqual(
            [n["value"] for n in controls if n["role"] != ROLES["text"]],
            [None] * (len(CONTROLS) - 2),
        )
        self.assertEqual(
            [name(n) for n in controls if n["state"] & STATE_SYSTEM_CHECKED], ["Relatif", "Sombre"]
        )
        for (role, _), node in zip(CONTROLS, controls):
            with self.subTest(node["name"]):
                self.assertEqual(
                    bool(node["state"] & STATE_SYSTEM_FOCUSABLE), role in FOCUSABLE_ROLES
                )
                self.assertEqual(
                    node["action"] is not None, role in FOCUSABLE_ROLES, "a default action"
                )
                self.assertFalse(
                    node["state"] & (STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE)
                )
                self.assertEqual(node["children"], 0)
        # The keyboard's focus starts in the width entry.
        self.assertEqual(
            [(n["role"], name(n)) for n in controls if n["state"] & STATE_SYSTEM_FOCUSED],
            [(ROLES["text"], "Largeur")],
        )
        self.assertEqual(tree["focus"], "Largeur")

        names = [n["name"] for n in controls]
        self.assertEqual([n["next"] for n in controls], names[1:] + [None])
        self.assertEqual([n["previous"] for n in controls], [None] + names[:-1])

    def test_locations_are_the_controls_places(self):
        d = self.start()
        tree = self.tree()
        left, top, width, height = tree["client_area"]
        self.assertEqual((width, height), (d.width, d.height))
        controls = tree["nodes"][1:]
        for node in controls:
            with self.subTest(node["name"]):
                x, y, w, h = node["location"]
                self.assertTrue(left <= x and x + w <= left + width and w > 0, node["location"])
                self.assertTrue(top <= y and y + h <= top + height and h > 0, node["location"])
                # Windows' own search of the point finds the control there.
                self.assertEqual(node["at_centre"], node["name"])
        row, buttons = controls[:14], controls[14:]
        # One row, left to right without overlapping, under it the buttons
        # where their fixed sizes and padding put them.
        self.assertEqual({n["location"][1] for n in row}, {top + 2})
        for before, after in zip(row, row[1:]):
            self.assertLessEqual(
                before["location"][0] + before["location"][2], after["location"][0]
            )
        for node, x in zip(buttons, (20, 20 + 100 + 20 + 20)):
            self.assertEqual(node["location"], [left + x, top + height - 2 - 30, 100, 30])
        self.assertEqual([n["right"] for n in row], [n["name"] for n in row[1:]] + [None])
        self.assertEqual([n["right"] for n in buttons], ["Annuler", None])
        d.keys("Escape")
        self.assertEndsQuietly(d)

    def test_a_direction_msaa_has_not_is_refused(self):
        d = self.start()
        window_role = self.tree()["nodes"][0]["role"]
        for role, name_ in ((window_role, TITLE), (ROLES["check box"], "Miroir")):
            for direction in (NAVDIR_UP - 1, NAVDIR_LASTCHILD + 1, -1, 0x7FFFFFFF):
                with self.subTest(name_, direction=direction):
                    self.assertEqual(
                        self.client.ask("navigate", TITLE, role, name_, direction),
                        {"hr": E_INVALIDARG},
                    )
            # The last child: the window's "Annuler"; a check button has none.
            self.assertEqual(
                self.client.ask("navigate", TITLE, role, name_, NAVDIR_LASTCHILD),
                {"hr": 0 if name_ == TITLE else 1},
            )
        d.keys("Escape")
        self.assertEndsQuietly(d)


class Cost(MsaaTestCase):
    def test_the_first_answer_is_ready_before_a_client_asks(self):
        d = self.start()
        needed = {"libgail.dll", "oleacc.dll", "oleaut32.dll"}

        def loaded():
            with open("/proc/%d/maps" % d.process.pid) as f:
                maps = f.read().lower()
            return {name for name in needed if name in maps}

        # Loaded once the window is shown, nobody having asked.
        deadline = time.monotonic() + 20
        while loaded() != needed and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(loaded(), needed)
        self.assertEqual(self.tree()["nodes"][0]["name"], TITLE)
        d.keys("Escape")
        self.assertEndsQuietly(d)

    @staticmethod
    def maps_when_mapped(into):
        """What the dialog's process has loaded the moment its window maps;
        the bridge left to the first idle would load gail some
        milliseconds later."""
        connection = display.Display()
        root = connection.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        connection.sync()
        names = (connection.intern_atom("_NET_WM_NAME"), connection.intern_atom("_NET_WM_PID"))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if not connection.pending_events():
                time.sleep(0.0005)
                continue
            event = connection.next_event()
            if event.type != X.MapNotify:
                continue
            title = event.window.get_full_property(names[0], 0)
            if title is None or title.value.decode("utf-8", "replace") != TITLE:
                continue
            pid = event.window.get_full_property(names[1], X.AnyPropertyType)
            with open("/proc/%d/maps" % pid.value[0]) as f:
                into["maps"] = f.read().lower()
            break
        connection.close()

    def test_with_or_without_the_screen_reader_flag_the_window_shows_ready(self):
        # A client may ask the moment the window shows, whether it said it
        # is a screen reader or not: the bridge gets ready before the
        # window shows, not after.
        for flag in ("on", "off"):
            with self.subTest(flag=flag):
                self.assertEqual(self.client.ask("screen-reader", flag), {"screen reader": True})
                try:
                    mapped = {}
                    watcher = threading.Thread(
                        target=self.maps_when_mapped, args=(mapped,), daemon=True
                    )
                    watcher.start()
                    d = self.start()
                    watcher.join(20)
                    self.assertIn("maps", mapped, "the window's map was not seen")
                    self.assertTrue(
                        "libgail.dll" in mapped["maps"], "not loaded when the window showed"
                    )
                    tree = self.tree()
                    self.assertEqual(tree["nodes"][0]["name"], TITLE)
                    self.assertEqual(len(tree["nodes"]), 17)
                    d.keys("Escape")
                    self.assertEndsQuietly(d)
                finally:
                    self.assertEqual(
                        self.client.ask("screen-reader", "off"), {"screen reader": True}
                    )


class Driving(MsaaTestCase):
    def test_default_actions_and_values_act_as_the_user(self):
        cases = {
            "Miroir, Claire, OK": (
                [
                    ("do", "check box", "Miroir"),
                    ("do", "radio button", "Claire"),
                    ("do", "push button", "OK"),
                ],
                b"800\r\n600\r\n1\r\n1\r\n0\r\n200\r\n0\r\n",
            ),
            "a width typed in, OK": (
                [("set", "text", "Largeur", "1234"), ("do", "push button", "OK")],
                b"1234\r\n600\r\n0\r\n1\r\n0\r\n150\r\n0\r\n",
            ),
            "Miroir, Annuler": (
                [("do", "check box", "Miroir"), ("do", "push button", "Annuler")],
                SAMPLE_BYTES,
            ),
        }
        for case, (steps, expected) in cases.items():
            with self.subTest(case):
                write_settings(SAMPLE_BYTES)
                before = os.stat(dialog_driver.SETTINGS)
                d = self.start()
                for verb, role, control, *value in steps:
                    self.client.act(verb, TITLE, role, control, *value)
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), expected)
                if expected == SAMPLE_BYTES:
                    self.assertEqual(
                        os.stat(dialog_driver.SETTINGS).st_mtime_ns, before.st_mtime_ns
                    )


class Events(MsaaTestCase):
    def event(self, kind, role, control, **fields):
        event = self.client.wait_event(
            lambda e: e["event"] == kind
            and e.get("role") == ROLES[role]
            and name(e) == control
            and e["window"] == TITLE
            and all(e.get(k) == v for k, v in fields.items())
        )
        self.assertLess(event["child"], 0, "a descendant's event names it by its own number")
        return event

    def test_focus_states_and_values_are_told(self):
        # Watching before the program starts: its first focus is told too.
        self.assertEqual(self.client.ask("watch"), {"watching": True})
        d = self.start()
        self.event(EVENT_OBJECT_FOCUS, "text", "Largeur")
        # A window whose role is a dialog's starts as one.
        if self.tree()["nodes"][0]["role"] == ROLE_SYSTEM_DIALOG:
            self.assertIn(
                (EVENT_SYSTEM_DIALOGSTART, TITLE, 0),
                [(e["event"], e["window"], e["child"]) for e in self.client.seen],
            )
        d.keys("Tab")
        self.event(EVENT_OBJECT_FOCUS, "text", "Hauteur")
        d.type("7")  # over the text, which the focus selected
        self.event(EVENT_OBJECT_VALUECHANGE, "text", "Hauteur", value="7")
        d.keys("Tab")
        self.event(EVENT_OBJECT_FOCUS, "check box", "Miroir")
        d.keys("space")
        event = self.event(EVENT_OBJECT_STATECHANGE, "check box", "Miroir")
        self.assertTrue(event["state"] & STATE_SYSTEM_CHECKED)
        # A click where the client says "Scroll" is: it is there.
        scroll = [n for n in self.tree()["nodes"] if n["name"] == "Scroll"][0]
        x, y, w, h = scroll["location"]
        dialog_driver.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        event = self.event(EVENT_OBJECT_STATECHANGE, "check box", "Scroll")
        self.assertTrue(event["state"] & STATE_SYSTEM_CHECKED)
        # The client moves the focus itself.
        self.client.act("focus", TITLE, "radio button", "Claire")
        event = self.event(EVENT_OBJECT_FOCUS, "radio button", "Claire")
        self.assertTrue(event["state"] & STATE_SYSTEM_FOCUSED)
        d.keys("Escape")
        self.assertEndsQuietly(d)


class ToolkitWords(MsaaTestCase):
    """The toolkit's own words follow the user's language, as on Linux:
    an entry's menu, read as a screen reader reads it, item by item."""

    # GTK's words for an entry's menu, as its translations give them:
    # the items the keys go through, in order.
    MENUS = {
        "fr_FR.UTF-8": ["Couper", "Copier", "Coller", "Supprimer", "Tout s\u00e9lectionner"],
        "en_US.UTF-8": ["Cut", "Copy", "Paste", "Delete", "Select All"],
    }

    def menu_items(self, language):
        self.client.events.clear()  # the last dialog's
        d = self.start(env=dict(os.environ, LANG=language))
        self.client.wait_event(lambda e: e["event"] == EVENT_OBJECT_FOCUS and name(e) == "Largeur")
        # The entry's text copied, so that its menu can paste it too; the
        # menu from the keyboard, then down its items once it is up.
        d.keys("ctrl+c", "shift+F10")
        self.client.wait_event(
            lambda e: e["event"] == EVENT_OBJECT_STATECHANGE and e.get("role") == ROLE_SYSTEM_WINDOW
        )
        # Each item tells its change as the next one is selected, the one
        # left too: the names in the order first told.
        items = []
        for _ in range(len(self.MENUS[language])):
            d.keys("Down")
            event = self.client.wait_event(
                lambda e: e["event"] == EVENT_OBJECT_STATECHANGE
                and e.get("role") == ROLE_SYSTEM_MENUITEM
                and name(e) not in items
            )
            items.append(name(event))
        d.keys("Escape", "Escape")
        self.assertEndsQuietly(d)
        return items

    def test_an_entrys_menu_is_in_the_users_language(self):
        self.assertEqual(self.client.ask("watch"), {"watching": True})
        for language, words in self.MENUS.items():
            with self.subTest(language):
                self.assertEqual(self.menu_items(language), words)


class Messages(MsaaTestCase):
    @staticmethod
    def outline(tree):
        return [(n["depth"], n["role"], name(n), n["children"]) for n in tree["nodes"]]

    def test_each_message_is_an_alert_the_client_reads(self):
        def read_only():
            write_settings(OLD_BYTES)
            wine_test.wine("attrib", "+r", "C:\\ProgramData\\Mirtavelonquis.ini")
            return OLD_BYTES

        def too_long():  # values beyond the first mebibyte: told at once
            write_settings(b"\r\n" * (1 << 20) + OLD_BYTES)
            return b"\r\n" * (1 << 20) + OLD_BYTES

        cases = {
            ERROR_TITLE: (read_only, "Les reglages n'ont pas pu etre enregistres.", True),
            LOAD_ERROR_TITLE: (too_long, "Les reglages n'ont pas pu etre lus.", False),
        }
        for title, (prepare, text, by_ok) in cases.items():
            with self.subTest(title):
                self.client.close()
                self.client = Client()
                stored = prepare()
                self.assertEqual(self.client.ask("watch"), {"watching": True})
                d = self.start()
                # What the client learnt of the window before the message
                # holds once it is gone.
                before = self.outline(self.tree())
                if by_ok:
                    self.client.act("do", TITLE, "push button", "OK")
                alert = self.client.wait_event(lambda e: e["event"] == EVENT_SYSTEM_ALERT)
                self.assertEqual(
                    (alert["window"], alert["child"], alert["role"]), (title, 0, ROLE_SYSTEM_ALERT)
                )

                nodes = self.tree(title)["nodes"]
                self.assertEqual((nodes[0]["role"], name(nodes[0])), (ROLE_SYSTEM_ALERT, title))
                texts = [name(n) for n in nodes if n["role"] == ROLE_SYSTEM_STATICTEXT]
                self.assertIn(text, texts)
                reason = [t for t in texts if t.startswith("Fichier : ")]
                self.assertEqual(len(reason), 1, texts)
                self.assertRegex(
                    reason[0], r"^Fichier : C:\\ProgramData\\Mirtavelonquis\.ini\nRaison : .+"
                )
                self.assertIn(
                    (ROLE_SYSTEM_PUSHBUTTON, "Fermer"), [(n["role"], name(n)) for n in nodes]
                )

                self.client.act("do", title, "push button", "Fermer")
                deadline = time.monotonic() + 10
                while d.visible_windows(title) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(d.visible_windows(title), "the message stayed up")
                self.assertEqual(self.outline(self.tree()), before)
                # Its button, hidden with it, does nothing for a client.
                self.assertEqual(
                    self.client.ask("do", title, ROLE_SYSTEM_PUSHBUTTON, "Fermer"), {"hr": E_FAIL}
                )
                self.client.act("do", TITLE, "push button", "Annuler")
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), stored)
                self.clear_folder()


if __name__ == "__main__":
    program, built_client = sys.argv[1:3]
    copies = tempfile.TemporaryDirectory()
    CLIENT = private_copy(built_client, copies.name)
    dialog_driver.configure(program, os.path.join(wine_test.PROGRAM_DATA, "Mirtavelonquis.ini"))
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
