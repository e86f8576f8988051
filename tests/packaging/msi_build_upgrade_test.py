"""Two MSIs of one release, as two commits build them: the later one has a
higher build number and other bytes inside (here, the program with a few
bytes appended). Each gets a package code of its own, a rebuild with other
bytes under the same number too; under Wine, in scripts/run-in-wine's
private prefix, msiexec installs the earlier, then the later over it,
whose program is then the one installed, and refuses the earlier again.

Usage: msi_build_upgrade_test.py BUILD_DIR PACKAGES SOURCE_DIR
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = PACKAGES = SOURCE = None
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
        cls.number = int(properties(cls.earlier)["ProductVersion"].split(".")[2])
        # The staged program changed before the MSI is made from it.
        script = os.path.join(cls.tmp.name, "change.cmake")
        with open(script, "w") as f:
            f.write(
                'file(APPEND "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/'
                'mirtavelonquis-reglage.exe" "%s")\n' % APPENDED.decode().replace("\n", "\\n")
            )
        cls.later = cls.build("later", cls.number + 1, script)
        cls.same_number = cls.build("same-number", cls.number, script)

    @classmethod
    def build(cls, name, number, script):
        folder = os.path.join(cls.tmp.name, name)
        run(
            "cpack",
            "-G",
            "External",
            "-B",
            folder,
            "-D",
            "CPACK_MIRTAVELONQUIS_BUILD_NUMBER=%d" % number,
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

    def test_the_build_number_is_the_commit_count(self):
        counted = subprocess.run(
            ("git", "-C", SOURCE, "rev-list", "--count", "HEAD"), capture_output=True, text=True
        )
        expected = int(counted.stdout) if counted.returncode == 0 else 0
        self.assertEqual(self.number, expected)

    def test_other_bytes_give_another_package_code(self):
        codes = {package_code(m) for m in (self.earlier, self.later, self.same_number)}
        self.assertEqual(len(codes), 3)
        # The same version is the same product, whatever is inside.
        self.assertEqual(
            properties(self.same_number)["ProductCode"], properties(self.earlier)["ProductCode"]
        )

    def test_a_later_build_upgrades_an_earlier_one(self):
        earlier, later = properties(self.earlier), properties(self.later)
        self.assertEqual(later["UpgradeCode"], earlier["UpgradeCode"])
        self.assertNotEqual(later["ProductCode"], earlier["ProductCode"])
        self.assertEqual(
            later["ProductVersion"].split(".")[:2], earlier["ProductVersion"].split(".")[:2]
        )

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
            msiexec("/i", self.earlier, "/qn"), 0, "an earlier build was installed over a later one"
        )
        self.assertEqual(read(PROGRAM), later_program)
        self.assertEqual(msiexec("/x", self.later, "/qn"), 0)
        self.assertFalse(os.path.exists(PROGRAM))


if __name__ == "__main__":
    BUILD, PACKAGES, SOURCE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
