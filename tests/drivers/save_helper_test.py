"""The administrator's save helper on its own: it saves the dialog's own
texts byte for byte and refuses everything else, leaving the file as it was.

Usage: save_helper_test.py HELPER SETTINGS_FILE [TEST_NAME...]
"""

import errno
import os
import resource
import subprocess
import sys
import time
import unittest

from fixtures import names_beside

from save_helper_cases import (
    ACCEPTED,
    CHANGED_EXIT,
    CHANGED_REASON,
    CHECKED,
    GOOD,
    NEW,
    OLD_BYTES,
    REFUSED,
    lines,
    seen,
)

HELPER = SETTINGS = None


class SaveHelper(unittest.TestCase):
    def setUp(self):
        os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
        for name in os.listdir(os.path.dirname(SETTINGS)):
            os.unlink(os.path.join(os.path.dirname(SETTINGS), name))
        with open(SETTINGS, "wb") as f:
            f.write(OLD_BYTES)

    def tearDown(self):
        for name in os.listdir(os.path.dirname(SETTINGS)):
            os.unlink(os.path.join(os.path.dirname(SETTINGS), name))

    def run_helper(self, data, args=()):
        return subprocess.run((HELPER,) + tuple(args), input=data, capture_output=True, timeout=10)

    def read(self):
        with open(SETTINGS, "rb") as f:
            return f.read()

    def test_the_dialogs_own_texts_are_saved_byte_for_byte(self):
        for text in ACCEPTED:
            with self.subTest(text=text):
                result = self.run_helper(text)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(self.read(), text)
                self.assertEqual(names_beside(os.path.dirname(SETTINGS)), ["Mirtavelonquis.ini"])

    def test_anything_else_is_refused_and_the_file_left_as_it_was(self):
        for name, data in REFUSED.items():
            with self.subTest(name):
                result = self.run_helper(data)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(
                    result.stdout, b"les valeurs recues ne sont pas celles du dialogue\n"
                )
                self.assertEqual(result.stderr, b"")
                self.assertEqual(self.read(), OLD_BYTES)
                self.assertEqual(names_beside(os.path.dirname(SETTINGS)), ["Mirtavelonquis.ini"])

    def test_with_the_values_read_a_file_changed_meanwhile_is_left_as_it_is(self):
        for name, (read, held, saved) in CHECKED.items():
            with self.subTest(name):
                if held is None:
                    if os.path.exists(SETTINGS):
                        os.unlink(SETTINGS)
                else:
                    with open(SETTINGS, "wb") as f:
                        f.write(held)
                result = self.run_helper(NEW + seen(read))
                if saved:
                    self.assertEqual((result.returncode, result.stdout), (0, b""))
                    self.assertEqual(self.read(), NEW)
                else:
                    self.assertEqual(
                        (result.returncode, result.stdout), (CHANGED_EXIT, CHANGED_REASON + b"\n")
                    )
                    self.assertEqual(os.path.exists(SETTINGS), held is not None)
                    if held is not None:
                        self.assertEqual(self.read(), held)
                self.assertEqual(result.stderr, b"")
                self.assertLessEqual(len(names_beside(os.path.dirname(SETTINGS))), 1)

    def test_an_argument_is_refused(self):
        result = self.run_helper(lines(*GOOD), args=("/etc/shadow",))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.read(), OLD_BYTES)

    def test_a_long_input_is_refused_without_reading_it_all(self):
        # A megabyte of digits, written while the helper runs: it has ended
        # long before the input does.
        helper = subprocess.Popen(
            (HELPER,), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        data = b"1" * (1 << 20)
        written, refused_early = 0, False
        start = time.monotonic()
        try:
            while written < len(data):
                helper.stdin.write(data[written : written + 4096])
                helper.stdin.flush()
                written += 4096
        except BrokenPipeError:
            refused_early = True
        code = helper.wait(timeout=10)
        try:
            helper.stdin.close()
        except BrokenPipeError:
            pass
        helper.stdout.close()
        helper.stderr.close()
        self.assertTrue(refused_early, "the helper read the whole megabyte")
        self.assertLess(written, 1 << 20)
        self.assertEqual(code, 2)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(self.read(), OLD_BYTES)

    def test_a_failed_save_says_the_systems_reason_in_one_line(self):
        os.unlink(SETTINGS)
        os.mkdir(SETTINGS)  # a folder where the file should be
        try:
            result = self.run_helper(lines(*GOOD))
        finally:
            os.rmdir(SETTINGS)
        # The exit code is the reason's number, as from the Windows helper.
        self.assertEqual(result.returncode, 16 + 5)
        self.assertEqual(result.stdout, os.strerror(21).encode() + b"\n")  # EISDIR

    def test_a_size_limit_fails_with_its_reason_and_leaves_nothing(self):
        # The caller's limit holds in the helper: the write fails, the helper
        # is not killed halfway, and nothing is left in the folder.
        def no_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

        result = subprocess.run(
            (HELPER,),
            input=lines(b"640", b"480", b"0", b"0", b"0", b"230", b"0"),
            capture_output=True,
            timeout=10,
            preexec_fn=no_file_size,
        )
        self.assertEqual(result.returncode, 16 + 16)
        self.assertEqual(result.stdout, os.strerror(errno.EFBIG).encode() + b"\n")
        self.assertEqual(self.read(), OLD_BYTES)
        self.assertEqual(names_beside(os.path.dirname(SETTINGS)), ["Mirtavelonquis.ini"])


if __name__ == "__main__":
    HELPER, SETTINGS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
