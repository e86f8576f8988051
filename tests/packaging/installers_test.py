"""The NSIS installer and the MSI as an administrator deploys them, under
Wine in the private prefix of scripts/run-in-wine: a silent install, the
uninstall entry that deployment tools read, one Start-menu shortcut at the
top of Programs, an upgrade to a newer version, a refused downgrade, an
uninstall that leaves nothing but the settings file, and each refusing to
install where the other installed the program, with its exit code. Each
makes the settings file with the dialog's defaults where there is none,
and leaves whatever is there as it was; the rights it gives the file
only a real Windows shows.

Usage: installers_test.py STAGE PACKAGES OLDER_PACKAGES NEWER_PACKAGES [TEST_NAME...]
(each PACKAGES folder as cpack made it, for PROJECT_VERSION, an older and
a newer version; PROJECT_VERSION, OLDER_VERSION and NEWER_VERSION in the
environment)
"""

import glob
import os
import re
import subprocess
import sys
import time
import unittest

DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
PROGRAM_DATA = os.path.join(DRIVE_C, "ProgramData")
SETTINGS = os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini")
INSTALL_DIR = os.path.join(DRIVE_C, "Program Files", "Mirtavelonquis Reglage")
# Where a planted link leads: nothing is there, and nothing may be made.
LINK_TARGET = os.path.join(DRIVE_C, "users", "Public", "made-through-the-link")
WINDOWS_DIR = "C:\\Program Files\\Mirtavelonquis Reglage"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
VENDOR_KEY = "HKLM\\Software\\The mirtavelonquis-reglage developers"
NAME = "Reglage de Mirtavelonquis"
STAGE = PACKAGES = None
VERSIONS = {}
SETTINGS_BYTES = b"1024\r\n768\r\n1\r\n1\r\n0\r\n150\r\n1\r\n"
# What the dialog writes of its defaults, which the installers make.
DEFAULT_BYTES = b"640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n"


def wine(*args, check=True):
    result = subprocess.run(("wine",) + args, capture_output=True, timeout=180)
    if check:
        assert result.returncode == 0, (args, result.returncode, result.stderr[-2000:])
    return result


def parse(text):
    """reg query's text: {key: {name: (type, data)}}."""
    found, values = {}, None
    for line in text.replace("\r", "").splitlines():
        if line.startswith("HKEY_"):
            values = found.setdefault(line.strip(), {})
        m = re.match(r"^ {4}(\S+)\s+(REG_\w+)\s*(.*)$", line)
        if m and values is not None:
            values[m.group(1)] = (m.group(2), m.group(3).strip())
    return found


def registry(key):
    """The values of one key, {name: (type, data)}; None if there is no key."""
    result = wine("reg", "query", key, check=False)
    if result.returncode != 0:
        return None
    return next(iter(parse(result.stdout.decode("utf-8", "replace")).values()), {})


def entries():
    """Our entries under Uninstall, {key: values}."""
    listed = parse(wine("reg", "query", UNINSTALL, "/s").stdout.decode("utf-8", "replace"))
    return {
        key: values
        for key, values in listed.items()
        if values.get("DisplayName", ("", ""))[1] == NAME
    }


def files(top):
    return {
        os.path.relpath(os.path.join(folder, name), top)
        for folder, _, names in os.walk(top)
        for name in names
    }


def shortcuts():
    # Wine puts an MSI's all-users shortcuts in the user's own Start menu.
    return sorted(
        glob.glob(os.path.join(DRIVE_C, "**", "Start Menu", "**", "*.lnk"), recursive=True)
    )


def clear_settings():
    # Each case starts with no settings file (the prefix is the test's).
    for path in [SETTINGS] + glob.glob(LINK_TARGET + "*"):
        if os.path.lexists(path):
            os.unlink(path)


def write_file(path, data):
    with open(path, "xb") as f:
        f.write(data)


def snapshot(path):
    """What an installer could change of what is at path: the link or file
    itself (its inode, mode and time), and the bytes of a file; None where
    nothing is."""
    if not os.path.lexists(path):
        return None
    st = os.lstat(path)
    data = None
    if not os.path.islink(path):
        with open(path, "rb") as f:
            data = f.read()
    return (st.st_ino, st.st_mode, st.st_mtime_ns), data


def package(folder, suffix):
    found = glob.glob(os.path.join(folder, "*" + suffix))
    assert len(found) == 1, found
    return found[0]


def product_version(msi):
    table = subprocess.run(
        ("msiinfo", "export", msi, "Property"), check=True, capture_output=True, text=True
    ).stdout
    return re.search(r"(?m)^ProductVersion\t(\S+)$", table).group(1)


class InstallerCases:
    """Install, then a newer version over it, then an older one (refused),
    then uninstall: what each step must leave."""

    REFUSED_CODE = None

    def setUp(self):
        clear_settings()

    def install(self, version):
        raise NotImplementedError

    def uninstall(self, entry):
        raise NotImplementedError

    def check_entry(self, values, version):
        self.assertEqual(values["DisplayName"], ("REG_SZ", NAME))
        self.assertEqual(values["DisplayVersion"], ("REG_SZ", version))
        self.assertEqual(values["Publisher"], ("REG_SZ", "The mirtavelonquis-reglage developers"))
        self.assertEqual(values["InstallLocation"][1].rstrip("\\"), WINDOWS_DIR)
        self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))
        self.assertEqual(values["NoRepair"], ("REG_DWORD", "0x1"))
        # No made-up web address.
        self.assertEqual(values.get("URLInfoAbout", ("REG_SZ", ""))[1], "")

    def check_installed(self, version):
        self.assertEqual(files(INSTALL_DIR) - {"Uninstall.exe"}, files(STAGE))
        found = entries()
        self.assertEqual(len(found), 1, found)
        self.check_entry(list(found.values())[0], version)
        links = shortcuts()
        self.assertEqual([os.path.basename(l) for l in links], [NAME + ".lnk"])
        # At the top of Programs, in no folder of its own, from either.
        self.assertEqual(os.path.basename(os.path.dirname(links[0])), "Programs", links[0])
        with open(links[0], "rb") as f:
            link = f.read()
        target = "bin\\mirtavelonquis-reglage.exe"
        self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link)
        self.assertIsNone(registry(VENDOR_KEY))
        return list(found)[0]

    # What another user may have put at the settings file's name before the
    # install: (name, plant it), each to be left exactly as it was.
    PLANTED = {
        "a file of their own": lambda: write_file(SETTINGS, SETTINGS_BYTES),
        "an empty file": lambda: write_file(SETTINGS, b""),
    }

    def test_makes_the_settings_file_only_where_none_is(self):
        cases = {"nothing": None, **self.PLANTED}
        for name, plant in cases.items():
            with self.subTest(name):
                clear_settings()
                before = None
                if plant:
                    plant()
                    before = snapshot(SETTINGS)
                try:
                    self.assertEqual(self.install("current").returncode, 0)
                    made = snapshot(SETTINGS)
                    if plant:
                        self.assertEqual(made, before, "what was there was changed")
                    else:
                        self.assertIsNotNone(made, "no settings file was made")
                        self.assertEqual(made[1], DEFAULT_BYTES)
                finally:
                    for entry in entries():
                        self.uninstall(entry)
                    deadline = time.monotonic() + 60
                    while os.path.exists(INSTALL_DIR) and time.monotonic() < deadline:
                        time.sleep(0.2)
                self.assertEqual(snapshot(SETTINGS), made, "the uninstall touched the file")
                left = glob.glob(SETTINGS + "?*") + glob.glob(LINK_TARGET + "*")
                self.assertEqual(left, [], "left beside the settings file")

    def test_refuses_to_install_over_the_other_installer(self):
        other = self.OTHER()
        self.assertEqual(other.install("current").returncode, 0)
        (entry,) = entries()
        refused = self.install("current")
        self.assertEqual(refused.returncode, self.OTHER_INSTALLED_CODE)
        self.assertEqual(list(entries()), [entry])
        self.assertEqual(files(INSTALL_DIR) - {"Uninstall.exe"}, files(STAGE))
        other.uninstall(entry)
        deadline = time.monotonic() + 60
        while os.path.exists(INSTALL_DIR) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(entries(), {})
        self.assertFalse(os.path.exists(INSTALL_DIR), "files were left behind")

    def test_install_upgrade_refused_downgrade_and_uninstall(self):
        current, older, newer = (VERSIONS[k] for k in ("current", "older", "newer"))
        self.assertEqual(self.install("current").returncode, 0)
        self.check_installed(current)
        with open(SETTINGS, "wb") as f:
            f.write(SETTINGS_BYTES)

        self.assertEqual(self.install("newer").returncode, 0)
        entry = self.check_installed(newer)

        refused = self.install("older")
        self.assertNotEqual(refused.returncode, 0, "an older version was installed over a newer")
        if self.REFUSED_CODE:
            self.assertEqual(refused.returncode, self.REFUSED_CODE)
        self.assertEqual(self.check_installed(newer), entry)

        self.uninstall(entry)
        deadline = time.monotonic() + 60
        while os.path.exists(INSTALL_DIR) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(INSTALL_DIR), "files were left behind")
        self.assertEqual(entries(), {})
        self.assertEqual(shortcuts(), [])
        self.assertIsNone(registry(VENDOR_KEY))
        with open(SETTINGS, "rb") as f:
            self.assertEqual(f.read(), SETTINGS_BYTES, "the settings file was not kept")


class NsisInstaller:
    REFUSED_CODE = 3  # the installer's own, silent under /S
    OTHER_INSTALLED_CODE = 4  # the same, where the MSI installed the program

    def install(self, version):
        return wine(package(PACKAGES[version], "-setup.exe"), "/S", check=False)

    def check_entry(self, values, version):
        super().check_entry(values, version)
        self.assertEqual(values["UninstallString"], ("REG_SZ", '"%s\\Uninstall.exe"' % WINDOWS_DIR))
        self.assertEqual(
            values["QuietUninstallString"], ("REG_SZ", '"%s\\Uninstall.exe" /S' % WINDOWS_DIR)
        )

    def uninstall(self, entry):
        # As a deployment tool would: the quiet command, as it is written.
        command = registry(entry)["QuietUninstallString"][1]
        program, argument = re.fullmatch(r'"([^"]+)" (/S)', command).groups()
        wine(program, argument)


class MsiInstaller:
    # A launch condition's refusal under /qn, ERROR_INSTALL_FAILURE (1603),
    # of which Wine hands Unix the low byte.
    OTHER_INSTALLED_CODE = 1603 & 0xFF

    def install(self, version):
        return wine("msiexec", "/i", package(PACKAGES[version], ".msi"), "/qn", check=False)

    def check_entry(self, values, version):
        # The MSI's version is the release's, as the NSIS installer's is.
        (kind,) = [k for k, v in VERSIONS.items() if v == version]
        self.assertEqual(product_version(package(PACKAGES[kind], ".msi")), version)
        super().check_entry(values, version)
        self.assertRegex(values["UninstallString"][1], r"(?i)^MsiExec\.exe /X\{[0-9A-F-]{36}\}$")

    def uninstall(self, entry):
        # By the product code the entry is named after, as deployment tools do.
        wine("msiexec", "/x", entry.rsplit("\\", 1)[1], "/qn")


class Nsis(NsisInstaller, InstallerCases, unittest.TestCase):
    OTHER = MsiInstaller
    # Made with CREATE_NEW, never through a link. Wine's msiexec writes
    # through one: on Windows a key file's link counts as the file for
    # NeverOverwrite, which only a real Windows shows.
    PLANTED = {
        **InstallerCases.PLANTED,
        "a link to no file": lambda: os.symlink(LINK_TARGET, SETTINGS),
    }

    def test_the_uninstaller_keeps_its_relocations(self):
        # It runs with the administrator's rights, as setup.exe does, and
        # is the same NSIS stub: Windows may move it (ASLR) only with a
        # relocation table that the directory points at.
        self.assertEqual(self.install("current").returncode, 0)
        (entry,) = entries()
        dump = subprocess.run(
            ("x86_64-w64-mingw32-objdump", "-p", os.path.join(INSTALL_DIR, "Uninstall.exe")),
            check=True,
            capture_output=True,
            text=True,
        ).stdout
        self.assertNotIn("relocations stripped", dump)
        self.assertIn("Base Relocation Directory [.reloc]", dump)
        self.uninstall(entry)


class Msi(MsiInstaller, InstallerCases, unittest.TestCase):
    OTHER = NsisInstaller


if __name__ == "__main__":
    STAGE = sys.argv[1]
    PACKAGES = dict(zip(("current", "older", "newer"), sys.argv[2:5]))
    VERSIONS = {
        "current": os.environ["PROJECT_VERSION"],
        "older": os.environ["OLDER_VERSION"],
        "newer": os.environ["NEWER_VERSION"],
    }
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
