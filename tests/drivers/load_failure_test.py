"""End-to-end tests of settings files that cannot be read whole: the
window still opens at once, with what could be read, and says so before
"OK" can replace values the user never saw.

Usage: load_failure_test.py PROGRAM SETTINGS_FILE WRITE_FAILURE_SHIM [TEST_NAME...]
"""

import os
import sys
import threading
import time
import unittest

import dialog_driver
from dialog_driver import LOAD_ERROR_TITLE, read_settings, write_settings
from fixtures import DEFAULT_BYTES

SHIM = None
STORED = b"800\r\n600\r\n1\r\n1\r\n1\r\n150\r\n1\r\n"


class LoadFailures(dialog_driver.DialogTestCase):
    def told_then_saved(self, d):
        """The message is up; once closed, "OK" saves what the window shows."""
        d.find_window(LOAD_ERROR_TITLE)
        self.assertTrue(d.visible_windows(dialog_driver.TITLE))
        d.dismiss(LOAD_ERROR_TITLE)
        d.click("OK")
        self.assertEndsQuietly(d)
        return read_settings()

    def test_a_file_that_may_not_be_read(self):
        write_settings(STORED)
        os.chmod(dialog_driver.SETTINGS, 0)
        d = self.start(prefix=dialog_driver.as_another_user())
        d.dismiss(LOAD_ERROR_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        os.chmod(dialog_driver.SETTINGS, 0o644)
        self.assertEqual(read_settings(), STORED)

    def test_a_read_error_keeps_what_was_read(self):
        # The disk gives the first ten bytes, the width and the height.
        write_settings(STORED)
        env = dict(
            os.environ,
            LD_PRELOAD=SHIM,
            MIRTAVELONQUIS_SHIM_FOLDER=dialog_driver.folder(),
            MIRTAVELONQUIS_SHIM_MODE="read-eio",
        )
        d = self.start(env=env)
        self.assertEqual(self.told_then_saved(d), b"800\r\n600\r\n0\r\n0\r\n0\r\n230\r\n0\r\n")

    def test_values_after_two_mebibytes_are_not_read(self):
        write_settings(b" " * (2 << 20) + STORED)
        d = self.start()
        self.assertEqual(self.told_then_saved(d), DEFAULT_BYTES)

    def test_a_file_kept_growing_does_not_hold_the_window(self):
        write_settings(b"")
        stop = threading.Event()

        def grow():
            with open(dialog_driver.SETTINGS, "ab") as f:
                while not stop.is_set():
                    f.write(b" " * (1 << 16))
                    f.flush()

        writer = threading.Thread(target=grow)
        writer.start()
        try:
            while os.path.getsize(dialog_driver.SETTINGS) < (2 << 20):
                time.sleep(0.01)
            start = time.monotonic()
            d = self.start()
            self.assertLess(time.monotonic() - start, 5, "the window was held back")
            d.find_window(LOAD_ERROR_TITLE)
        finally:
            stop.set()
            writer.join()
        d.kill()


if __name__ == "__main__":
    dialog_driver.configure(sys.argv[1], sys.argv[2])
    SHIM = sys.argv[3]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
