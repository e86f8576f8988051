"""The Windows program under Wine, in the private prefix that
scripts/run-in-wine makes (WINEPREFIX): driven by pointer and keys as on
Linux (the Linux end-to-end cases, and what differs on Windows), its
settings file at c:/ProgramData/Mirtavelonquis.ini; then its installer,
silent, and its uninstaller.

The helper's own tests are in wine_helper_test.py.

Usage: wine_test.py STAGED_PROGRAM INSTALLER [TEST_NAME...]
(PROJECT_VERSION in the environment)
"""

import os
import re
import subprocess
import sys
import time
import unittest

from Xlib import X, display

import dialog_driver
import end_to_end_test
import two_writers_test
from fixtures import DEFAULT_BYTES
from dialog_driver import ERROR_TITLE, TITLE, read_settings, write_settings
from fixtures import NEW_BYTES, OLD_BYTES

PROGRAM_DATA = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData")
WINE = ("wine",)
INSTALLER = None
# A foreign ambiance level, which a save turns into 230.
WINDOWS_SETTINGS = "C:\\ProgramData\\Mirtavelonquis.ini"
HELPER_NAME = "mirtavelonquis-reglage-save.exe"
# The message's second line, after the file's path.
FILE_LINE = "Fichier : c:/ProgramData/Mirtavelonquis.ini\n"
ADMIN_FAILED = "l'enregistrement par l'administrateur a echoue : "


def wine(*args):
    return subprocess.run(WINE + args, check=True, capture_output=True, timeout=120)


def ours():
    return sorted(n for n in os.listdir(PROGRAM_DATA) if n.startswith("Mirtavelonquis"))


def attributes():
    """The settings file's attribute letters, as Windows' attrib shows them."""
    shown = wine("attrib", WINDOWS_SETTINGS).stdout.decode()
    return set(shown.split("C:\\")[0].replace(" ", ""))


def message_text(d, message):
    """The message's text after its first line, copied from the label with
    the keyboard, as a user would, and read from the clipboard that Wine
    shares with the X display."""
    x = display.Display()
    try:
        own = x.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        clipboard, utf8 = x.intern_atom("CLIPBOARD"), x.intern_atom("UTF8_STRING")
        into = x.intern_atom("MIRTAVELONQUIS_TEST")
        d.focus(message)
        # Tab moves from label to label (and to the button), each label
        # selected whole when reached; each copy gives the clipboard a new
        # owner, so an old text is never taken for the new one.
        for _ in range(6):
            before = x.get_selection_owner(clipboard)
            d.keys("Tab", "ctrl+c")
            deadline = time.monotonic() + 2
            while x.get_selection_owner(clipboard) == before and time.monotonic() < deadline:
                time.sleep(0.05)
            if x.get_selection_owner(clipboard) == before:
                continue  # the button: nothing to copy
            own.convert_selection(clipboard, utf8, into, X.CurrentTime)
            x.flush()
            text, deadline = None, time.monotonic() + 5
            while text is None and time.monotonic() < deadline:
                while x.pending_events():
                    event = x.next_event()
                    if event.type == X.SelectionNotify and event.property != X.NONE:
                        text = own.get_full_property(into, X.AnyPropertyType).value
                time.sleep(0.02)
            if text and text.startswith(FILE_LINE[:10].encode()):
                return text.decode()
        raise AssertionError("no label of the message held the file's path")
    finally:
        x.close()


def tree(top):
    found = set()
    for folder, _, files in os.walk(top):
        found.add(os.path.relpath(folder, top))
        found.update(os.path.relpath(os.path.join(folder, f), top) for f in files)
    return found


class WineDialogTestCase(dialog_driver.DialogTestCase):
    """ProgramData holds Wine's own folders too: only ours are cleared."""

    # Without a window manager, Wine waits 2 s for each window it hides to
    # be withdrawn (its X11 driver's wait_for_withdrawn_state), longer on a
    # loaded machine, before the program can end.
    END_TIMEOUT = 40

    @staticmethod
    def clear_folder():
        os.makedirs(PROGRAM_DATA, exist_ok=True)
        for name in ours():
            try:  # Wine's server may take a killed save's new file meanwhile
                os.unlink(os.path.join(PROGRAM_DATA, name))
            except FileNotFoundError:
                pass

    def start(self, *args, **kwargs):
        kwargs.setdefault("prefix", WINE)
        return super().start(*args, **kwargs)


class EverydayUse(WineDialogTestCase, end_to_end_test.EndToEnd):
    """Every case of the Linux end-to-end tests, under Wine."""


class TwoWriters(WineDialogTestCase, two_writers_test.TwoWriters):
    """Another program, or a second dialog, writing the file, under Wine."""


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

    def test_a_save_keeps_the_files_attributes(self):
        write_settings(OLD_BYTES)
        for flag in ("+h", "+s", "+a"):  # Wine's attrib takes one at a time
            wine("attrib", flag, WINDOWS_SETTINGS)
        self.assertEqual(attributes(), {"A", "H", "S"})
        before = os.stat(dialog_driver.SETTINGS)
        d = self.start()
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), NEW_BYTES)
        self.assertNotEqual(os.stat(dialog_driver.SETTINGS).st_ino, before.st_ino,
                            "the file was written in place")
        self.assertEqual(attributes(), {"A", "H", "S"})
        self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def test_read_only_file_stays_as_it_was(self):
        # The administrator cannot override the attribute either: the
        # helper beside the program is not started, and the message says why.
        write_settings(OLD_BYTES)
        wine("attrib", "+r", WINDOWS_SETTINGS)
        before = os.stat(dialog_driver.SETTINGS)
        self.assertFalse(before.st_mode & 0o222, "Wine did not mark the file read-only")
        d = self.start()
        d.click("OK")
        self.assertEqual(message_text(d, d.find_window(ERROR_TITLE)),
                         FILE_LINE + "Raison : le fichier est en lecture seule")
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
            self.assertEqual(message_text(d, d.find_window(ERROR_TITLE)),
                             FILE_LINE + "Raison : No such file or directory")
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
    # The shortcut goes at the top of Programs, in no folder of its own.
    MENU = os.path.join(PROGRAM_DATA, "Microsoft", "Windows", "Start Menu", "Programs")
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
        self.assertTrue(os.path.isfile(os.path.join(self.INSTALL_DIR, "bin", HELPER_NAME)),
                        "the helper is not beside the program")
        entry = wine("reg", "query", self.UNINSTALL_KEY).stdout.decode("utf-8", "replace")
        values = {m.group(1): (m.group(2), m.group(3).strip())
                  for m in re.finditer(r"(?m)^\s+(\S+)\s+(REG_\w+)\s+(.*)$", entry)}
        windows_dir = "C:\\Program Files\\Mirtavelonquis Reglage"
        self.assertEqual(values["DisplayName"], ("REG_SZ", "Reglage de Mirtavelonquis"))
        self.assertEqual(values["DisplayVersion"], ("REG_SZ", os.environ["PROJECT_VERSION"]))
        self.assertEqual(values["Publisher"], ("REG_SZ", "The mirtavelonquis-reglage developers"))
        self.assertEqual(values["DisplayIcon"],
                         ("REG_SZ", windows_dir + "\\bin\\mirtavelonquis-reglage.exe"))
        self.assertEqual(values["UninstallString"], ("REG_SZ", '"%s\\Uninstall.exe"' % windows_dir))
        # In KB, as "Apps & features" reads it: what was installed.
        kind, size = values["EstimatedSize"]
        installed = sum(os.path.getsize(os.path.join(self.INSTALL_DIR, p))
                        for p in tree(self.INSTALL_DIR)
                        if os.path.isfile(os.path.join(self.INSTALL_DIR, p)))
        self.assertEqual(kind, "REG_DWORD")
        self.assertAlmostEqual(int(size, 16), installed / 1024, delta=len(tree(self.INSTALL_DIR)))
        # Nothing but the shortcut (and the folders above it, in a new
        # prefix) in the all-users Start menu.
        link = os.path.relpath(shortcut, PROGRAM_DATA)
        above = {os.path.dirname(link)}
        while os.path.dirname(min(above, key=len)):
            above.add(os.path.dirname(min(above, key=len)))
        # The settings file too, made with the defaults where none was.
        made = set() if "Mirtavelonquis.ini" in program_data_before else {"Mirtavelonquis.ini"}
        self.assertEqual(tree(PROGRAM_DATA) - program_data_before - above, {link} | made)
        if made:
            with open(os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini"), "rb") as f:
                self.assertEqual(f.read(), DEFAULT_BYTES)
        self.assertEqual([n for n in ours() if n != "Mirtavelonquis.ini"], [])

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
        # The settings stay for the next install.
        self.assertEqual(tree(PROGRAM_DATA), program_data_before | made)
        self.assertNotEqual(subprocess.run(WINE + ("reg", "query", self.UNINSTALL_KEY),
                                           capture_output=True).returncode, 0)


if __name__ == "__main__":
    program, INSTALLER = sys.argv[1:3]
    dialog_driver.configure(program, os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini"))
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
