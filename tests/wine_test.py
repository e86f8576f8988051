"""The Windows program under Wine, in the private prefix that
scripts/run-in-wine makes (WINEPREFIX): driven by pointer and keys as on
Linux (the Linux end-to-end cases, and what differs on Windows), its
settings file at c:/ProgramData/Mirtavelonquis.ini; then its installer,
silent, and its uninstaller.

Usage: wine_test.py STAGED_PROGRAM INSTALLER [TEST_NAME...]
"""

import os
import subprocess
import sys
import time
import unittest

from Xlib import display

import dialog_driver
import end_to_end_test
from dialog_driver import TITLE, read_settings, write_settings

PROGRAM_DATA = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData")
WINE = ("wine",)
INSTALLER = None
# A foreign ambiance level, which a save turns into 230.
OLD_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n100\r\n0\r\n"
NEW_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n230\r\n0\r\n"


def wine(*args):
    return subprocess.run(WINE + args, check=True, capture_output=True, timeout=120)


def ours():
    return sorted(n for n in os.listdir(PROGRAM_DATA) if n.startswith("Mirtavelonquis"))


def tree(top):
    found = set()
    for folder, _, files in os.walk(top):
        found.add(os.path.relpath(folder, top))
        found.update(os.path.relpath(os.path.join(folder, f), top) for f in files)
    return found


class WineDialogTestCase(dialog_driver.DialogTestCase):
    """ProgramData holds Wine's own folders too: only ours are cleared."""

    @staticmethod
    def clear_folder():
        os.makedirs(PROGRAM_DATA, exist_ok=True)
        for name in ours():
            os.unlink(os.path.join(PROGRAM_DATA, name))

    def start(self, *args, **kwargs):
        kwargs.setdefault("prefix", WINE)
        return super().start(*args, **kwargs)


class EverydayUse(WineDialogTestCase, end_to_end_test.EndToEnd):
    """Every case of the Linux end-to-end tests, under Wine."""


class Program(WineDialogTestCase):
    def test_ok_saves_the_exact_bytes(self):
        ways = {
            "OK by pointer": lambda d: d.click("OK"),
            "Return on OK": lambda d: d.keys(*["Tab"] * 7, "Return"),
        }
        for name, confirm in ways.items():
            with self.subTest(name):
                write_settings(OLD_BYTES)
                d = self.start()
                confirm(d)
                self.assertEndsQuietly(d)
                self.assertEqual(read_settings(), NEW_BYTES)
                self.assertEqual(len(NEW_BYTES), 27)
                self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def refused(self, d):
        """The message is up over the window; closing it leaves the window."""
        message = d.find_window(dialog_driver.ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
        d.focus(message)
        d.keys("Return")
        deadline = time.monotonic() + 5
        while d.visible_windows(dialog_driver.ERROR_TITLE) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(d.visible_windows(dialog_driver.ERROR_TITLE), "the message stayed up")
        d.focus(d.window)
        d.click("Annuler")
        self.assertEndsQuietly(d)

    def test_read_only_file_stays_as_it_was(self):
        write_settings(OLD_BYTES)
        wine("attrib", "+r", "C:\\ProgramData\\Mirtavelonquis.ini")
        before = os.stat(dialog_driver.SETTINGS)
        self.assertFalse(before.st_mode & 0o222, "Wine did not mark the file read-only")
        d = self.start()
        d.click("OK")
        self.refused(d)
        after = os.stat(dialog_driver.SETTINGS)
        self.assertEqual((after.st_ino, after.st_mtime_ns, after.st_mode),
                         (before.st_ino, before.st_mtime_ns, before.st_mode))
        self.assertEqual(read_settings(), OLD_BYTES)
        self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def test_missing_program_data_is_not_created(self):
        away = PROGRAM_DATA + ".away"
        os.rename(PROGRAM_DATA, away)
        try:
            d = self.start()
            d.click("OK")
            self.refused(d)
            self.assertFalse(os.path.exists(PROGRAM_DATA))
        finally:
            os.rename(away, PROGRAM_DATA)

    def test_values_beyond_the_first_mebibyte_are_told_and_not_replaced_unseen(self):
        write_settings(b"\r\n" * (1 << 20) + OLD_BYTES)
        d = self.start()
        d.dismiss(dialog_driver.LOAD_ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE))
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), b"\r\n" * (1 << 20) + OLD_BYTES)

    def test_title_and_fixed_size(self):
        d = self.start()
        self.assertEqual(d.visible_windows(TITLE), [d.window])
        x = display.Display()
        hints = x.create_resource_object("window", int(d.window)).get_wm_normal_hints()
        x.close()
        self.assertEqual((hints.min_width, hints.min_height), (hints.max_width, hints.max_height))
        self.assertEqual((hints.min_width, hints.min_height), (d.width, d.height))
        d.keys("Escape")
        self.assertEndsQuietly(d)


class Installer(WineDialogTestCase):
    INSTALL_DIR = os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files",
                               "Mirtavelonquis Reglage")
    MENU = os.path.join(PROGRAM_DATA, "Microsoft", "Windows", "Start Menu", "Programs",
                        "Reglage de Mirtavelonquis")
    UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" \
                    "mirtavelonquis-reglage"

    def test_silent_install_start_and_uninstall(self):
        program_data_before = tree(PROGRAM_DATA)
        wine(INSTALLER, "/S")

        installed = tree(self.INSTALL_DIR)
        staged = tree(os.path.dirname(os.path.dirname(dialog_driver.PROGRAM)))
        self.assertEqual(installed - {"Uninstall.exe"}, staged)
        shortcut = os.path.join(self.MENU, "Reglage de Mirtavelonquis.lnk")
        with open(shortcut, "rb") as f:
            link = f.read()
        target = "bin\\mirtavelonquis-reglage.exe"
        self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link,
                        "the shortcut does not start the program")
        entry = wine("reg", "query", self.UNINSTALL_KEY).stdout.decode("utf-8", "replace")
        self.assertIn("UninstallString", entry)
        self.assertIn("Reglage de Mirtavelonquis", entry)
        # Nothing but the shortcut's folder in the all-users Start menu.
        self.assertEqual({p for p in tree(PROGRAM_DATA) - program_data_before
                          if not p.startswith(os.path.relpath(self.MENU, PROGRAM_DATA))}, set())
        self.assertEqual(ours(), [])

        staged_program = dialog_driver.PROGRAM
        dialog_driver.PROGRAM = os.path.join(self.INSTALL_DIR, "bin", "mirtavelonquis-reglage.exe")
        try:
            d = self.start()
            d.keys("Escape")
            self.assertEndsQuietly(d)
        finally:
            dialog_driver.PROGRAM = staged_program

        # The uninstaller copies itself away and returns at once.
        wine(os.path.join(self.INSTALL_DIR, "Uninstall.exe"), "/S")
        deadline = time.monotonic() + 60
        while os.path.exists(self.INSTALL_DIR) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(self.INSTALL_DIR), "files were left behind")
        self.assertEqual(tree(PROGRAM_DATA), program_data_before)
        self.assertNotEqual(subprocess.run(WINE + ("reg", "query", self.UNINSTALL_KEY),
                                           capture_output=True).returncode, 0)


if __name__ == "__main__":
    program, INSTALLER = sys.argv[1:3]
    dialog_driver.configure(program, os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini"))
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
