"""The Windows packages, built twice from the same sources by two builders
as unlike as one machine allows (the folder, the umask, the time zone, the
start time, and where the working tree is its HEAD, the second building a
shallow clone of it, as CI services fetch one), are the same bytes: the
installer, the MSI, the zip and the source bundle.

Usage: windows_reproducible_test.py SOURCE_DIR STACK
(SOURCE_DATE_EPOCH as make sets it, or the Debian changelog's)
"""

import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = STACK = None
BUILDERS = ((0o022, "UTC", 0), (0o077, "Pacific/Kiritimati", 5))
ARTEFACTS = ("-win64-setup.exe", "-win64.msi", "-win64.zip", "-win64-source.tar")


def epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return os.environ["SOURCE_DATE_EPOCH"]
    return subprocess.run(
        ("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-STimestamp"),
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()


# Configure, build and package in one folder, as make windows does.
BUILD = """umask "$1"; cd "$2"
cmake -S "$3" -B build -DCMAKE_TOOLCHAIN_FILE="$3/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMIRTAVELONQUIS_WINDOWS_STACK="$4"
cmake --build build -j 4
cd build && cpack -B ../packages"""


def second_source(tmp):
    """A shallow clone of the source's HEAD, where the working tree is
    HEAD's (nothing changed, nothing new but what git ignores); otherwise
    the working tree itself, whose changes no clone has."""
    status = subprocess.run(
        ("git", "-C", SOURCE, "status", "--porcelain"), capture_output=True, text=True
    )
    if status.returncode != 0 or status.stdout:
        return SOURCE
    clone = os.path.join(tmp, "shallow-clone")
    subprocess.run(("git", "clone", "-q", "--depth", "1", "file://" + SOURCE, clone), check=True)
    return clone


class Reproducible(unittest.TestCase):
    def test_two_builders_make_the_same_packages(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIGNING_")}
        env["SOURCE_DATE_EPOCH"] = epoch()
        with tempfile.TemporaryDirectory() as tmp:
            sources = (SOURCE, second_source(tmp))
            runs = []
            for number, (umask, zone, delay) in enumerate(BUILDERS):
                time.sleep(delay)
                top = os.path.join(tmp, "builder-%d" % number, "deeper" * number)
                os.makedirs(top)
                log = open(os.path.join(top, "log"), "w")
                runs.append(
                    (
                        top,
                        log,
                        subprocess.Popen(
                            (
                                "sh",
                                "-c",
                                BUILD,
                                "build",
                                "%03o" % umask,
                                top,
                                sources[number],
                                STACK,
                            ),
                            env=dict(env, TZ=zone),
                            stdout=log,
                            stderr=subprocess.STDOUT,
                        ),
                    )
                )
            made = []
            for top, log, process in runs:
                code = process.wait()
                log.close()
                with open(os.path.join(top, "log")) as f:
                    self.assertEqual(code, 0, f.read()[-4000:])
                made.append(top)
            for suffix in ARTEFACTS:
                with self.subTest(suffix):
                    first, second = (
                        glob.glob(os.path.join(top, "packages", "*" + suffix)) for top in made
                    )
                    self.assertEqual(len(first), 1)
                    with open(first[0], "rb") as a, open(second[0], "rb") as b:
                        self.assertTrue(
                            a.read() == b.read(),
                            "%s differs, built from %s and %s" % ((suffix,) + sources),
                        )


if __name__ == "__main__":
    SOURCE, STACK = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
