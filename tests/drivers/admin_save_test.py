"""The dialog saving a system-wide file for an ordinary user, through real
pkexec and real polkitd under the test's rule, in a private mount namespace.
The dialog runs as nobody; the settings file is root's 0644, in root's
folder.

Usage: admin_save_test.py PROGRAM HELPER ACTION_FILE [TEST_NAME...]
"""

import fcntl
import os
import struct
import subprocess
import sys
import time
import unittest

from fixtures import names_beside

from Xlib import X, display

import dialog_driver
import polkit_sandbox
from dialog_driver import CHANGED_TITLE, ERROR_TITLE, LOAD_ERROR_TITLE, TITLE
from polkit_sandbox import BIN_DIR, HELPER_PATH, SETTINGS_DIR, SETTINGS_PATH, WORK_DIR, Sandbox
from fixtures import LOCK_NAME, NEW_BYTES, OLD_BYTES

PROGRAM = HELPER = ACTION = None
ACTION_ID = "example.mirtavelonquis.reglage.save"
# A foreign ambiance, which any save turns into 230: old and new differ.
# Left by the rule whenever polkitd is asked.
ASKED = WORK_DIR + "/asked"
ASK_AND = 'polkit.spawn(["touch", "%s"]); ' % ASKED
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def set_flags(path, flags):
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", flags))
    finally:
        os.close(fd)


def pixels(d, x, y, width, height):
    """What the window shows in that rectangle, as the X server has it."""
    connection = display.Display()
    try:
        window = connection.create_resource_object("window", int(d.window))
        return window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
    finally:
        connection.close()


def rule(body):
    return """polkit.addRule(function(action, subject) {
    if (action.id == "%s" && subject.user == "nobody") {
        %s
    }
});
""" % (
        ACTION_ID,
        body,
    )


class AdminSave(unittest.TestCase):
    def start_sandbox(self, rule_body):
        box = Sandbox(rules=rule(rule_body), actions=[ACTION])
        box.__enter__()
        self.addCleanup(box.close)
        program = box.install(PROGRAM, BIN_DIR + "/mirtavelonquis-reglage")
        box.install(HELPER, HELPER_PATH)
        os.makedirs(SETTINGS_DIR, exist_ok=True)
        os.chmod(SETTINGS_DIR, 0o755)
        with open(SETTINGS_PATH, "wb") as f:
            f.write(OLD_BYTES)
        os.chown(SETTINGS_PATH, 0, 0)
        os.chmod(SETTINGS_PATH, 0o644)
        dialog_driver.configure(program, SETTINGS_PATH)
        self.box = box
        return box

    def start_dialog(self, as_root=False):
        if as_root:
            d = dialog_driver.Dialog(
                prefix=dialog_driver.ROOT_WITHOUT_CAPABILITIES, env=self.box.environment()
            )
        else:
            d = dialog_driver.Dialog(
                prefix=polkit_sandbox.user_prefix("nobody"), env=self.box.environment("nobody")
            )
        self.addCleanup(d.kill)
        return d

    def assertFileIs(self, data):
        with open(SETTINGS_PATH, "rb") as f:
            self.assertEqual(f.read(), data)
        info = os.stat(SETTINGS_PATH)
        self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), (0, 0, 0o644))
        self.assertEqual(names_beside(SETTINGS_DIR), ["Mirtavelonquis.ini"], "a stray file")

    def assertEndsQuietly(self, d):
        code, output = d.wait()
        self.assertEqual((code, output), (0, b""))

    def test_approved_save_writes_the_file_as_root_and_closes(self):
        self.start_sandbox("return polkit.Result.YES;")
        d = self.start_dialog()
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertFileIs(NEW_BYTES)

    def test_a_user_on_a_machine_without_font_caches_hears_nothing(self):
        # As on a new machine: the system's font cache is empty and nobody
        # may fill it; the user's own home takes the caches instead.
        self.start_sandbox("return polkit.Result.NO;")
        self.assertEqual(os.listdir(polkit_sandbox.FONT_CACHE_DIR), [])
        d = self.start_dialog()
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertEqual(os.listdir(polkit_sandbox.FONT_CACHE_DIR), [])
        home_cache = self.box.environment("nobody")["XDG_CACHE_HOME"]
        self.assertTrue(
            os.listdir(os.path.join(home_cache, "fontconfig")), "no cache of the user's own"
        )
        self.assertFileIs(OLD_BYTES)

    def test_refused_save_says_so_and_stays(self):
        self.start_sandbox("return polkit.Result.NO;")
        d = self.start_dialog()
        d.click("OK")
        message = d.find_window(ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
        self.assertFileIs(OLD_BYTES)
        d.dismiss(ERROR_TITLE)
        # "OK" has the focus back, which it lost while the controls were
        # grey: Space asks again.
        d.keys("space")
        d.find_window(ERROR_TITLE)
        d.dismiss(ERROR_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertFileIs(OLD_BYTES)

    def test_a_change_made_while_the_administrator_is_asked_is_shown_not_overwritten(self):
        self.start_sandbox('polkit.spawn(["sleep", "2"]); return polkit.Result.YES;')
        d = self.start_dialog()
        d.click("OK")
        deadline = time.monotonic() + 5
        while not pkexec_children(d.process.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(pkexec_children(d.process.pid), "no pkexec was started")
        # Root's own editor saves meanwhile: a new file renamed in.
        theirs = OLD_BYTES.replace(b"600\r\n", b"768\r\n")
        fresh = SETTINGS_PATH + ".new"
        with open(fresh, "wb") as f:
            f.write(theirs)
        os.chmod(fresh, 0o644)
        os.rename(fresh, SETTINGS_PATH)
        d.find_window(CHANGED_TITLE, timeout=30)
        self.assertFileIs(theirs)
        d.dismiss(CHANGED_TITLE)
        d.click("OK")
        self.assertEndsQuietly(d)
        # Their height; the user's ambiance level, saved as it always is.
        self.assertFileIs(NEW_BYTES.replace(b"600\r\n", b"768\r\n"))

    def test_a_file_the_user_can_no_longer_read_is_saved_only_as_it_was_read(self):
        # nobody's group may write the file and its lock, which root made
        # once; nobody may make no name in root's folder. While the dialog
        # is open root takes the group's reading right away, and in one
        # case edits the file too.
        group = polkit_sandbox.user_ids("nobody")[1]
        theirs = b"1920\r\n1200\r\n1\r\n1\r\n1\r\n200\r\n1\r\n"
        cases = {"its bytes unchanged": (OLD_BYTES, NEW_BYTES), "root's edit": (theirs, theirs)}
        self.start_sandbox("return polkit.Result.YES;")
        lock = os.path.join(SETTINGS_DIR, LOCK_NAME)
        for name, (at_ok, kept) in cases.items():
            with self.subTest(name):
                with open(SETTINGS_PATH, "wb") as f:
                    f.write(OLD_BYTES)
                with open(lock, "wb"):
                    pass
                for path in (SETTINGS_PATH, lock):
                    os.chown(path, 0, group)
                    os.chmod(path, 0o660)
                d = self.start_dialog()
                with open(SETTINGS_PATH, "wb") as f:
                    f.write(at_ok)
                os.chmod(SETTINGS_PATH, 0o620)
                # The user's own save: nothing written, and told why.
                d.click("OK")
                d.find_window(LOAD_ERROR_TITLE)
                self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
                with open(SETTINGS_PATH, "rb") as f:
                    self.assertEqual(f.read(), at_ok)
                d.dismiss(LOAD_ERROR_TITLE)
                # The next goes to root, who checks it against what the
                # dialog read: written only while the file still reads so.
                d.click("OK")
                if kept == NEW_BYTES:
                    self.assertEndsQuietly(d)
                else:
                    d.find_window(CHANGED_TITLE, timeout=30)
                    d.dismiss(CHANGED_TITLE)
                    d.click("OK")
                    d.find_window(CHANGED_TITLE, timeout=30)
                    d.dismiss(CHANGED_TITLE)
                    d.click("Annuler")
                    self.assertEndsQuietly(d)
                with open(SETTINGS_PATH, "rb") as f:
                    self.assertEqual(f.read(), kept)
                info = os.stat(SETTINGS_PATH)
                self.assertEqual(
                    (info.st_uid, info.st_gid, info.st_mode & 0o7777), (0, group, 0o620)
                )

    def test_a_save_the_helper_refuses_shows_the_message(self):
        # nobody's own link leads the dialog to root's file, which nobody may
        # not write; the helper, as root, does not follow nobody's link.
        self.start_sandbox("return polkit.Result.YES;")
        real = os.path.join(SETTINGS_DIR, "real.ini")
        os.rename(SETTINGS_PATH, real)
        os.symlink("real.ini", SETTINGS_PATH)
        os.lchown(SETTINGS_PATH, polkit_sandbox.user_ids("nobody")[0], -1)
        before = os.stat(real)
        d = self.start_dialog()
        d.click("OK")
        d.find_window(ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
        with open(real, "rb") as f:
            self.assertEqual(f.read(), OLD_BYTES)
        after = os.stat(real)
        self.assertEqual(
            (after.st_ino, after.st_mode, after.st_uid),
            (before.st_ino, before.st_mode, before.st_uid),
        )
        self.assertEqual(names_beside(SETTINGS_DIR), ["Mirtavelonquis.ini", "real.ini"])
        d.keys("Return")
        d.focus(d.window)
        d.click("Annuler")
        self.assertEndsQuietly(d)

    def test_the_administrator_is_not_asked_where_that_cannot_help(self):
        # Root's own failure, and a file nobody may change, are told at once.
        cases = {
            "root's failed save": (True, lambda: os.chmod(SETTINGS_PATH, 0o444)),
            "an immutable file": (False, lambda: set_flags(SETTINGS_PATH, FS_IMMUTABLE_FL)),
        }
        self.start_sandbox(ASK_AND + "return polkit.Result.YES;")
        for name, (as_root, make) in cases.items():
            with self.subTest(name):
                make()
                self.addCleanup(set_flags, SETTINGS_PATH, 0)
                d = self.start_dialog(as_root)
                d.click("OK")
                d.find_window(ERROR_TITLE)
                self.assertFalse(pkexec_children(d.process.pid), "pkexec was started")
                self.assertFalse(os.path.exists(ASKED), "polkitd was asked")
                set_flags(SETTINGS_PATH, 0)
                os.chmod(SETTINGS_PATH, 0o644)
                self.assertFileIs(OLD_BYTES)
                d.dismiss(ERROR_TITLE)
                d.click("Annuler")
                self.assertEndsQuietly(d)

    def test_the_controls_are_grey_while_the_approval_is_pending(self):
        # What is saved is what is shown: while polkitd thinks it over, only
        # "Annuler" may be used; after its refusal all is as it was.
        self.start_sandbox('polkit.spawn(["sleep", "2"]); return polkit.Result.NO;')
        d = self.start_dialog()
        # The ambiance's end of the control row, away from the keyboard
        # focus; that "Annuler" stays usable meanwhile is shown above.
        controls = (int(d.width * 0.65), 10, int(d.width * 0.3), 80)
        controls_before = pixels(d, *controls)
        d.click("OK")
        deadline = time.monotonic() + 5
        while not pkexec_children(d.process.pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(pkexec_children(d.process.pid), "no pkexec was started")
        time.sleep(0.3)  # drawn by now
        # Compared as booleans: the pixels themselves would fill the log.
        self.assertTrue(pixels(d, *controls) != controls_before, "the controls stayed usable")
        d.dismiss(ERROR_TITLE)
        time.sleep(0.3)
        self.assertTrue(pixels(d, *controls) == controls_before, "the controls stayed grey")
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertFileIs(OLD_BYTES)

    def test_leaving_while_the_approval_is_pending_writes_nothing(self):
        # polkitd takes its time over the rule, as over a password prompt,
        # and then says yes: by then the request has been ended.
        ways = {
            "Annuler": lambda d: d.click("Annuler"),
            "Escape": lambda d: d.keys("Escape"),
            "closing from the frame": lambda d: d.close_from_frame(),
        }
        self.start_sandbox('polkit.spawn(["sleep", "2"]); return polkit.Result.YES;')
        for name, leave in ways.items():
            with self.subTest(name):
                d = self.start_dialog()
                d.click("OK")
                deadline = time.monotonic() + 5
                while not pkexec_children(d.process.pid) and time.monotonic() < deadline:
                    time.sleep(0.02)
                waiting = pkexec_children(d.process.pid)
                self.assertTrue(waiting, "no pkexec was started")
                self.assertTrue(d.visible_windows(TITLE), "the window did not wait")
                started = time.monotonic()
                leave(d)
                self.assertEndsQuietly(d)
                self.assertLess(time.monotonic() - started, 1.5, "the dialog waited for pkexec")
                self.assertFalse(
                    [p for p in waiting if still_running(p)], "pkexec was left running"
                )
                time.sleep(2.5)  # past the rule's answer
                self.assertFileIs(OLD_BYTES)


def still_running(pid):
    """Whether the process is there and not a zombie, a moment from now."""
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline:
        try:
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return False
        if state == "Z":
            return False
        time.sleep(0.02)
    return True


def pkexec_children(pid):
    found = subprocess.run(
        ("pgrep", "-P", str(pid), "-x", "pkexec"), capture_output=True, text=True
    )
    return found.stdout.split()


if __name__ == "__main__":
    PROGRAM, HELPER, ACTION = sys.argv[1:4]
    polkit_sandbox.main(argv=sys.argv[:1] + sys.argv[4:])
