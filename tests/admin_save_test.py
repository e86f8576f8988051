"""The dialog saving a system-wide file for an ordinary user, through real
pkexec and real polkitd under the test's rule, in a private mount namespace.
The dialog runs as nobody; the settings file is root's 0644, in root's
folder.

Usage: admin_save_test.py PROGRAM HELPER ACTION_FILE
"""

import os
import subprocess
import sys
import time
import unittest

import dialog_driver
import polkit_sandbox
from dialog_driver import ERROR_TITLE, TITLE
from polkit_sandbox import BIN_DIR, HELPER_PATH, SETTINGS_DIR, SETTINGS_PATH, Sandbox

PROGRAM = HELPER = ACTION = None
ACTION_ID = "example.mirtavelonquis.reglage.save"
# A foreign ambiance, which any save turns into 230: old and new differ.
OLD_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n100\r\n0\r\n"
NEW_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n230\r\n0\r\n"


def rule(body):
    return """polkit.addRule(function(action, subject) {
    if (action.id == "%s" && subject.user == "nobody") {
        %s
    }
});
""" % (ACTION_ID, body)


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

    def start_dialog(self):
        d = dialog_driver.Dialog(prefix=polkit_sandbox.user_prefix("nobody"),
                                 env=self.box.environment("nobody"))
        self.addCleanup(d.kill)
        return d

    def assertFileIs(self, data):
        with open(SETTINGS_PATH, "rb") as f:
            self.assertEqual(f.read(), data)
        info = os.stat(SETTINGS_PATH)
        self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), (0, 0, 0o644))
        self.assertEqual(os.listdir(SETTINGS_DIR), ["Mirtavelonquis.ini"], "a stray file")

    def assertEndsQuietly(self, d):
        code, output = d.wait()
        self.assertEqual((code, output), (0, b""))

    def test_approved_save_writes_the_file_as_root_and_closes(self):
        self.start_sandbox("return polkit.Result.YES;")
        d = self.start_dialog()
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertFileIs(NEW_BYTES)

    def test_refused_save_says_so_and_stays(self):
        self.start_sandbox("return polkit.Result.NO;")
        d = self.start_dialog()
        d.click("OK")
        message = d.find_window(ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
        self.assertFileIs(OLD_BYTES)
        d.focus(message)
        d.keys("Return")
        d.focus(d.window)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertFileIs(OLD_BYTES)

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
        self.assertEqual((after.st_ino, after.st_mode, after.st_uid),
                         (before.st_ino, before.st_mode, before.st_uid))
        self.assertEqual(sorted(os.listdir(SETTINGS_DIR)), ["Mirtavelonquis.ini", "real.ini"])
        d.keys("Return")
        d.focus(d.window)
        d.click("Annuler")
        self.assertEndsQuietly(d)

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
                self.assertFalse([p for p in waiting if still_running(p)], "pkexec was left running")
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
    found = subprocess.run(("pgrep", "-P", str(pid), "-x", "pkexec"), capture_output=True,
                           text=True)
    return found.stdout.split()


if __name__ == "__main__":
    PROGRAM, HELPER, ACTION = sys.argv[1:4]
    polkit_sandbox.main(argv=sys.argv[:1])
