"""End-to-end tests of the dialog's everyday use: pointer, keys, the
window's frame, and the settings file's bytes afterwards.

Usage: end_to_end_test.py PROGRAM SETTINGS_FILE [TEST_NAME...]
"""

import os
import sys
import time

import unittest

import dialog_driver
from dialog_driver import read_settings, write_settings
from fixtures import DEFAULT_BYTES, SAMPLE_BYTES


class EndToEnd(dialog_driver.DialogTestCase):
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
                os.utime(dialog_driver.SETTINGS, (past, past))
                before = os.stat(dialog_driver.SETTINGS).st_mtime_ns
                d = self.start()
                leave(d)
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), SAMPLE_BYTES)
                self.assertEqual(os.stat(dialog_driver.SETTINGS).st_mtime_ns, before)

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
    dialog_driver.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
