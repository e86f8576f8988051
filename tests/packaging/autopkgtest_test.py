"""The package's display test, debian/tests/opens, run with stand-ins for
the installed program first in PATH: it passes where the window comes and
Escape ends it, and otherwise fails within a minute, saying why, and leaves
no stand-in running.

Usage: autopkgtest_test.py SOURCE_DIR
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

SOURCE = None
TITLE = "Reglage de Mirtavelonquis"
# A window of that title that ends with the given code on Escape.
WINDOW = (
    "exec xmessage -title '%s' -xrm '*Translations: #override <Key>Escape: exit(%%d)' "
    "stand-in" % TITLE
)
# What the stand-in does, and what the test then says (None: it passes).
CASES = {
    "shows its window and ends on Escape": (WINDOW % 0, None),
    "shows no window": ("exec sleep 300", 'no window "%s" within 30 s' % TITLE),
    "ends at once without a window": ("exit 3", 'no window "%s" within 30 s' % TITLE),
    "shows a window that Escape does not end": (
        "exec xmessage -title '%s' stand-in" % TITLE,
        "still running 45 s after it started: Escape did not end it",
    ),
    "ends with another exit code": (WINDOW % 2, "exit code 2"),
}


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def run_case(folder, body):
    """The test run with the stand-in: its exit code, standard error and
    time taken, or None for the code where it ran past 90 s."""
    stand_in = os.path.join(folder, "mirtavelonquis-reglage")
    with open(stand_in, "w") as f:
        f.write('#!/bin/sh\necho $$ > "%s/pid"\n%s\n' % (folder, body))
    os.chmod(stand_in, 0o755)
    env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"], LC_ALL="C")
    started = time.monotonic()
    process = subprocess.Popen(
        (os.path.join(SOURCE, "debian/tests/opens"),),
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        _, err = process.communicate(timeout=90)
        code = process.returncode
    except subprocess.TimeoutExpired:
        # xvfb-run's children hold the pipe too.
        os.killpg(process.pid, signal.SIGKILL)
        _, err = process.communicate()
        code = None
    return code, err, time.monotonic() - started


class Opens(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(len(CASES)) as pool:
            folders = {name: os.path.join(tmp, str(n)) for n, name in enumerate(CASES)}
            for folder in folders.values():
                os.mkdir(folder)
            runs = {
                name: pool.submit(run_case, folders[name], body)
                for name, (body, _) in CASES.items()
            }
            for name, (_, message) in CASES.items():
                with self.subTest(name):
                    code, err, elapsed = runs[name].result()
                    self.assertIsNotNone(code, "still running after 90 s")
                    if message is None:
                        self.assertEqual(code, 0, err)
                    else:
                        self.assertNotEqual(code, 0)
                        self.assertLess(elapsed, 60)
                        self.assertIn("opens: " + message, err)
                    with open(os.path.join(folders[name], "pid")) as f:
                        pid = int(f.read())
                    deadline = time.monotonic() + 5
                    while running(pid) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertFalse(running(pid), "the stand-in was left running")


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
