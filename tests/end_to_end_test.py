"""Drives the built dialog as a user would, on the X display it is given
(a private Xvfb), then checks the settings file's bytes.

Usage: end_to_end_test.py PROGRAM SETTINGS_FILE
"""

import os
import subprocess
import sys
import time
import unittest

from Xlib import X, display, protocol

PROGRAM = SETTINGS = None
TITLE = "Reglage de Mirtavelonquis"
DEFAULT_BYTES = b"640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n"
SAMPLE_BYTES = b"800\r\n600\r\n0\r\n1\r\n0\r\n150\r\n0\r\n"


def xdotool(*args):
    return subprocess.run(("xdotool",) + args, check=True, capture_output=True,
                          text=True, timeout=30).stdout


class Dialog:
    """One run of the program, with its window found on the display."""

    def __init__(self, *extra_args):
        self.process = subprocess.Popen((PROGRAM,) + extra_args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.window = self._find_window(TITLE)
        xdotool("windowfocus", "--sync", self.window)
        geometry = xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=") for line in geometry.split())
        self.width, self.height = int(values["WIDTH"]), int(values["HEIGHT"])

    def _find_window(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    str(self.process.pid), "--name", "^%s$" % name),
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            if self.process.poll() is not None:
                raise AssertionError("the program ended before showing %r" % name)
            time.sleep(0.05)
        raise AssertionError("no window %r appeared" % name)

    # The push buttons' places follow from their fixed size requests and
    # padding, whatever the fonts: the row under the 100-pixel control row.
    def button_point(self, which):
        x = {"OK": 20 + 50, "Annuler": 20 + 100 + 20 + 20 + 50}[which]
        return x, self.height - 2 - 15

    def press_pointer(self, which):
        x, y = self.button_point(which)
        xdotool("mousemove", "--window", self.window, str(x), str(y))
        xdotool("mousedown", "1")

    def click(self, which):
        self.press_pointer(which)
        xdotool("mouseup", "1")

    def keys(self, *names):
        xdotool("key", "--delay", "30", *names)

    def type(self, text):
        xdotool("type", "--delay", "30", "--", text)

    def close_from_frame(self):
        """What a window manager sends when the frame's close box is used."""
        d = display.Display()
        window = d.create_resource_object("window", int(self.window))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
        d.close()

    def wait(self, timeout=10):
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            subprocess.run(("xdotool", "mouseup", "1"), capture_output=True)
        return self.process.returncode, out + err

    def still_running(self, seconds=0.5):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def read_settings():
    with open(SETTINGS, "rb") as f:
        return f.read()


def write_settings(data):
    with open(SETTINGS, "wb") as f:
        f.write(data)


class EndToEnd(unittest.TestCase):
    def setUp(self):
        os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
        if os.path.lexists(SETTINGS):
            os.unlink(SETTINGS)
        self.dialogs = []

    def tearDown(self):
        for d in self.dialogs:
            d.kill()

    def start(self, *args):
        # A dialog left by a failed case must not take the next case's keys.
        for old in self.dialogs:
            old.kill()
        d = Dialog(*args)
        self.dialogs.append(d)
        return d

    def assertEndsQuietly(self, dialog):
        code, output = dialog.wait()
        self.assertEqual(code, 0)
        self.assertEqual(output, b"", "the program printed something")

    def test_pointer_down_on_ok_alone_saves_and_ends(self):
        d = self.start("--some-argument", "of-its-own")
        d.press_pointer("OK")  # no release
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), DEFAULT_BYTES)

    def test_ways_out_that_write_nothing(self):
        def cancel_by_pointer(d):
            d.keys("Tab", "Tab", "space")  # Miroir on
            d.keys("Tab", "Tab", "Tab", "Tab", "Left")  # "Claire" instead of "lumineuse"
            d.click("Annuler")

        ways = {
            "Annuler by pointer after changes": cancel_by_pointer,
            "Escape": lambda d: d.keys("Escape"),
            "Annuler by keyboard": lambda d: d.keys(*["Tab"] * 8, "space"),
            "closing from the frame": lambda d: d.close_from_frame(),
        }
        for name, leave in ways.items():
            with self.subTest(name):
                write_settings(SAMPLE_BYTES)
                past = time.time() - 1000
                os.utime(SETTINGS, (past, past))
                before = os.stat(SETTINGS).st_mtime_ns
                d = self.start()
                leave(d)
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), SAMPLE_BYTES)
                self.assertEqual(os.stat(SETTINGS).st_mtime_ns, before)

    def test_keyboard_saves(self):
        keys = {
            "Space on OK": ("space",),
            "Return on OK": ("Return",),
        }
        for name, activation in keys.items():
            with self.subTest(name):
                write_settings(SAMPLE_BYTES)
                d = self.start()
                d.keys(*["Tab"] * 6, "Right")  # from "Sombre" to "Claire"
                d.keys("Tab", *activation)
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), b"800\r\n600\r\n0\r\n1\r\n0\r\n200\r\n0\r\n")

    def test_typed_entries_reach_the_file_converted(self):
        cases = [
            ("12.7", "", b"12\r\n0\r\n"),
            ("1e999", "-12.7", b"-2147483648\r\n-12\r\n"),
            ("640px", "2147483648", b"640\r\n-2147483648\r\n"),
            ("abc", "1e3", b"0\r\n1000\r\n"),
        ]
        for width, height, lines in cases:
            with self.subTest(width=width, height=height):
                write_settings(DEFAULT_BYTES)
                d = self.start()
                # The width entry has the focus, its text selected.
                d.keys("ctrl+a", "BackSpace")
                if width:
                    d.type(width)
                d.keys("Tab", "ctrl+a", "BackSpace")
                if height:
                    d.type(height)
                d.keys("Tab", "space")  # Miroir on, then OK by pointer
                time.sleep(0.4)  # a key-activated button toggles at most 250 ms later
                d.press_pointer("OK")
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), lines + b"1\r\n0\r\n0\r\n230\r\n0\r\n")

    def test_foreign_ambiance_becomes_the_third_level(self):
        write_settings(b"1\r\n2\r\n1\r\n1\r\n1\r\n100\r\n1\r\n")
        d = self.start()
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), b"1\r\n2\r\n1\r\n1\r\n1\r\n230\r\n1\r\n")


if __name__ == "__main__":
    PROGRAM, SETTINGS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
