"""End-to-end tests of saves that cannot complete: a full disk, a program
killed while it saves, a file the user may not write. Whatever happens, the
settings file holds its old bytes or its new ones.

Usage: save_failure_test.py PROGRAM SETTINGS_FILE WRITE_FAILURE_SHIM [TEST_NAME...]
"""

import os
import pwd
import random
import shutil
import signal
import sys
import tempfile
import time
import unittest

from fixtures import names_beside

import dialog_driver
from dialog_driver import ERROR_TITLE, LOAD_ERROR_TITLE, TITLE, read_settings, write_settings
from fixtures import NEW_BYTES, OLD_BYTES

SHIM = None
# A foreign ambiance level, which a save turns into 230: old and new differ.


def shim_env(mode):
    env = dict(os.environ)
    env["LD_PRELOAD"] = SHIM
    env["MIRTAVELONQUIS_SHIM_FOLDER"] = dialog_driver.folder()
    env["MIRTAVELONQUIS_SHIM_MODE"] = mode
    return env


def folder_names():
    return names_beside(dialog_driver.folder())


def unnamed_files(pid):
    """The files without a name in the settings folder that pid holds open."""
    found = []
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith(dialog_driver.folder() + "/#") and target.endswith(" (deleted)"):
            found.append(target)
    return found


class SaveFailures(dialog_driver.DialogTestCase):
    def assertRefusedAndOpen(self, d, what):
        """The message is up over the window, which stays with its values."""
        message = d.find_window(ERROR_TITLE)
        self.assertTrue(d.running(), what)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed: " + what)
        self.assertEqual(read_settings(), OLD_BYTES, what)
        self.assertEqual(folder_names(), ["Mirtavelonquis.ini"], "a stray file: " + what)
        return message

    def test_full_disk_keeps_the_old_bytes_and_says_so(self):
        write_settings(OLD_BYTES)
        d = self.start(env=shim_env("enospc"))
        d.click("OK")
        self.assertRefusedAndOpen(d, "first try")
        # Closing the message, then trying again, fails the same way.
        d.dismiss(ERROR_TITLE)
        d.click("OK")
        self.assertRefusedAndOpen(d, "second try")
        d.dismiss(ERROR_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), OLD_BYTES)

    def test_a_size_limit_is_a_failure_told_not_a_kill(self):
        # The toolkit's font caches made first, without the limit: where the
        # machine's are stale, fontconfig could not write its own under the
        # limit, and would say so.
        caches = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, caches)
        env = dict(os.environ, XDG_CACHE_HOME=caches)
        warm = self.start(env=env)
        warm.click("Annuler")
        self.assertEndsQuietly(warm)
        write_settings(OLD_BYTES)
        d = self.start(env=env, prefix=("prlimit", "--fsize=%d" % (len(NEW_BYTES) - 7), "--"))
        d.click("OK")
        self.assertRefusedAndOpen(d, "size limit")
        d.dismiss(ERROR_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)

    def test_killed_while_saving_leaves_old_or_new_bytes(self):
        # Stopped in the middle of writing the new text, then killed.
        write_settings(OLD_BYTES)
        d = self.start(env=shim_env("stall"))
        d.press_pointer("OK")
        deadline = time.monotonic() + 10
        while not unnamed_files(d.process.pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(unnamed_files(d.process.pid), "no new file was being written")
        d.process.send_signal(signal.SIGKILL)
        d.wait()
        self.assertEqual(read_settings(), OLD_BYTES)
        # The new file had no name yet: nothing is left behind.
        self.assertEqual(folder_names(), ["Mirtavelonquis.ini"])

        # Killed at a random moment around the press.
        rng = random.Random(7)
        for attempt in range(15):
            write_settings(OLD_BYTES)
            d = self.start()
            d.press_pointer("OK")
            time.sleep(rng.uniform(0, 0.02))
            d.process.send_signal(signal.SIGKILL)
            d.wait()
            self.assertIn(read_settings(), (OLD_BYTES, NEW_BYTES), "attempt %d" % attempt)

    def test_file_the_user_may_not_write_stays_as_it_was(self):
        # The folder would let anybody rename a file over the settings file.
        os.chmod(dialog_driver.folder(), 0o777)
        # Root writes any file: the program runs without that right.
        prefix = dialog_driver.as_another_user()
        write_settings(OLD_BYTES)
        os.chmod(dialog_driver.SETTINGS, 0o444)
        before = os.stat(dialog_driver.SETTINGS)
        d = self.start(prefix=prefix)
        d.click("OK")
        self.assertRefusedAndOpen(d, "read-only file")
        after = os.stat(dialog_driver.SETTINGS)
        self.assertEqual(
            (after.st_ino, after.st_mtime_ns, after.st_mode),
            (before.st_ino, before.st_mtime_ns, before.st_mode),
        )
        d.dismiss(ERROR_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)


class HostileFolder(dialog_driver.DialogTestCase):
    """Root saves in a folder that an ordinary user may write in: nothing
    that user plants there turns the save against another file."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the program must run as root for these attacks")
        super().setUp()
        self.nobody = pwd.getpwnam("nobody").pw_uid
        os.chown(dialog_driver.folder(), self.nobody, -1)
        # A file of root's alone, which no save may touch.
        self.secret_folder = tempfile.mkdtemp()
        self.secret = os.path.join(self.secret_folder, "root-only")
        with open(self.secret, "wb") as f:
            f.write(b"root's own bytes")
        os.chmod(self.secret, 0o600)
        self.secret_before = os.stat(self.secret)

    def tearDown(self):
        super().tearDown()
        os.chown(dialog_driver.folder(), 0, -1)
        shutil.rmtree(self.secret_folder)

    def assertSecretUntouched(self):
        with open(self.secret, "rb") as f:
            self.assertEqual(f.read(), b"root's own bytes")
        after = os.stat(self.secret)
        self.assertEqual(
            (after.st_mode, after.st_uid, after.st_gid, after.st_mtime_ns),
            (
                self.secret_before.st_mode,
                self.secret_before.st_uid,
                self.secret_before.st_gid,
                self.secret_before.st_mtime_ns,
            ),
        )

    def test_a_planted_link_is_not_followed(self):
        os.symlink(self.secret, dialog_driver.SETTINGS)
        os.lchown(dialog_driver.SETTINGS, self.nobody, -1)
        d = self.start()
        # Loading through it was refused too, and said so first.
        d.dismiss(LOAD_ERROR_TITLE)
        d.click("OK")
        d.find_window(ERROR_TITLE)
        self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
        self.assertSecretUntouched()
        self.assertEqual(folder_names(), ["Mirtavelonquis.ini"], "a stray file")
        self.assertTrue(os.path.islink(dialog_driver.SETTINGS))
        d.keys("Return")  # closes the message
        d.focus(d.window)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertSecretUntouched()

    def test_a_link_swapped_in_after_the_rename_is_left_alone(self):
        # The file is that user's; the moment the new one is renamed into
        # place, the user puts a link to root's file there instead.
        write_settings(OLD_BYTES)
        os.chown(dialog_driver.SETTINGS, self.nobody, self.nobody)
        env = shim_env("swap-after-rename")
        env["MIRTAVELONQUIS_SHIM_LINK_TARGET"] = self.secret
        env["MIRTAVELONQUIS_SHIM_LINK_OWNER"] = str(self.nobody)
        d = self.start(env=env)
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertEqual(
            os.readlink(dialog_driver.SETTINGS), self.secret, "the shim did not swap the file"
        )
        self.assertSecretUntouched()


if __name__ == "__main__":
    dialog_driver.configure(sys.argv[1], sys.argv[2])
    SHIM = sys.argv[3]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
