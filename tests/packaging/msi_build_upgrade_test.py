"""MSIs with other bytes inside than the packages' one (here, the program
with a few bytes appended): a rebuild of the same release, and the next
release. Each gets a package code of its own; the rebuild is the same
product, the next release another; under Wine, in scripts/run-in-wine's
private prefix, msiexec installs this release, then the next over it,
whose program is then the one installed, and refuses this one again.

Usage: msi_build_upgrade_test.py BUILD_DIR PACKAGES NEXT_VERSION
(PROJECT_VERSION in the environment)
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = PACKAGES = NEXT = None
PROGRAM = os.path.join(
    os.environ["WINEPREFIX"],
    "drive_c",
    "Program Files",
    "Mirtavelonquis Reglage",
    "bin",
    "mirtavelonquis-reglage.exe",
)
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
NAME = "Reglage de Mirtavelonquis"
APPENDED = b"\na later build\n"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def msiexec(*args):
    return subprocess.run(("wine", "msiexec") + args, capture_output=True, timeout=300).returncode


def properties(msi):
    return dict(re.findall(r"(?m)^(\w+)\t(.*)$", run("msiinfo", "export", msi, "Property")))


def package_code(msi):
    return re.search(
        r"Revision number \(UUID\): (\{[0-9A-F-]+\})", run("msiinfo", "suminfo", msi)
    ).group(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class BuildUpgrade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        (cls.earlier,) = glob.glob(os.path.join(PACKAGES, "*.msi"))
        # The staged program changed before the MSI is made from it.
        script = os.path.join(cls.tmp.name, "change.cmake")
        with open(script, "w") as f:
            f.write(
                'file(APPEND "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/'
                'mirtavelonquis-reglage.exe" "%s")\n' % APPENDED.decode().replace("\n", "\\n")
            )
        cls.later = cls.build("later", NEXT, script)
        cls.same_version = cls.build("same-version", os.environ["PROJECT_VERSION"], script)

    @classmethod
    def build(cls, name, version, script):
        folder = os.path.join(cls.tmp.name, name)
        run(
            "cpack",
            "-G",
            "External",
            "-B",
            folder,
            "-R",
            version,
            "-D",
            "CPACK_PRE_BUILD_SCRIPTS=" + script,
            "--config",
            os.path.join(BUILD, "CPackConfig.cmake"),
        )
        (msi,) = glob.glob(os.path.join(folder, "*.msi"))
        return msi

    @classmethod
    def staged_program(cls, msi):
        # cpack leaves the tree it made the MSI from.
        (program,) = glob.glob(
            os.path.join(
                os.path.dirname(msi),
                "_CPack_Packages",
                "*",
                "External",
                "*",
                "bin",
                "mirtavelonquis-reglage.exe",
            )
        )
        return read(program)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_versions_are_the_releases(self):
        self.assertEqual(properties(self.earlier)["ProductVersion"], os.environ["PROJECT_VERSION"])
        self.assertEqual(
            properties(self.same_version)["ProductVersion"], os.environ["PROJECT_VERSION"]
        )
        self.assertEqual(properties(self.later)["ProductVersion"], NEXT)

    def test_other_bytes_give_another_package_code(self):
        codes = {package_code(m) for m in (self.earlier, self.later, self.same_version)}
        self.assertEqual(len(codes), 3)
        # The same version is the same product, whatever is inside.
        self.assertEqual(
            properties(self.same_version)["ProductCode"], properties(self.earlier)["ProductCode"]
        )

    def test_the_next_release_upgrades_this_one(self):
        earlier, later = properties(self.earlier), properties(self.later)
        self.assertEqual(later["UpgradeCode"], earlier["UpgradeCode"])
        self.assertNotEqual(later["ProductCode"], earlier["ProductCode"])

        later_program = self.staged_program(self.later)
        self.assertTrue(later_program.endswith(APPENDED))

        self.assertEqual(msiexec("/i", self.earlier, "/qn"), 0)
        self.assertFalse(read(PROGRAM).endswith(APPENDED))
        self.assertEqual(msiexec("/i", self.later, "/qn"), 0)
        self.assertEqual(read(PROGRAM), later_program)
        listed = run("wine", "reg", "query", UNINSTALL, "/s")
        self.assertEqual(
            len(re.findall(r"DisplayName\s+REG_SZ\s+%s\r?$" % NAME, listed, re.M)), 1, listed
        )

        self.assertNotEqual(
            msiexec("/i", self.earlier, "/qn"), 0, "this release was installed over the next"
        )
        self.assertEqual(read(PROGRAM), later_program)
        self.assertEqual(msiexec("/x", self.later, "/qn"), 0)
        self.assertFalse(os.path.exists(PROGRAM))


if __name__ == "__main__":
    BUILD, PACKAGES, NEXT = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
