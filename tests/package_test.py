"""Builds the Debian package from the build tree and checks it as Debian
would: its control fields, its contents, lintian, and that the program it
installs starts and ends.

Run on a private X display: package_test.py BUILD_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import dialog_driver

BUILD = None
EXPECTED_FILES = {
    "./usr/bin/mirtavelonquis-reglage",
    "./usr/libexec/mirtavelonquis-reglage/mirtavelonquis-reglage-save",
    "./usr/share/polkit-1/actions/example.mirtavelonquis.reglage.save.policy",
    "./usr/share/metainfo/example.mirtavelonquis.reglage.metainfo.xml",
    "./usr/share/applications/mirtavelonquis-reglage.desktop",
    "./usr/share/icons/hicolor/32x32/apps/mirtavelonquis-reglage.png",
    "./usr/share/man/man1/mirtavelonquis-reglage.1.gz",
    "./usr/share/doc/mirtavelonquis-reglage/copyright",
    "./usr/share/doc/mirtavelonquis-reglage/changelog.Debian.gz",
}


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        run("cpack", "-G", "DEB", "-B", cls.tmp.name, "--config",
            os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(cls.tmp.name) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp.name, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_control_fields(self):
        fields = {name: run("dpkg-deb", "-f", self.deb, name).strip()
                  for name in ("Package", "Version", "Architecture", "Section", "Depends",
                               "Recommends", "Maintainer", "Description")}
        self.assertEqual(fields["Package"], "mirtavelonquis-reglage")
        self.assertEqual(fields["Version"], "1.0.0-1")
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertEqual(fields["Section"], "x11")
        # Found by dpkg-shlibdeps from the program's own libraries.
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        for library in ("libgtkmm-2.4-1v5", "libglibmm-2.4-1v5", "libc6", "libstdc++6"):
            self.assertIn(library, depends)
        self.assertEqual(fields["Recommends"], "pkexec")
        self.assertTrue(fields["Maintainer"])
        self.assertTrue(fields["Description"].startswith("settings dialog for Mirtavelonquis"))

    def test_contents(self):
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        files = {line.split()[-1] for line in listing if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)
        for line in listing:
            self.assertIn(" root/root ", line)
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            with open(os.path.join(root, "usr/share/doc/mirtavelonquis-reglage/copyright")) as f:
                self.assertIn("Permission is hereby granted, free of charge", f.read())
            page = run("man", "-l", os.path.join(root, "usr/share/man/man1/mirtavelonquis-reglage.1.gz"),
                       env=dict(os.environ, MANWIDTH="80"))
            page = re.sub(".\b", "", page)  # the terminal's overstrike for bold
            self.assertIn("FILE FORMAT", page)
            self.assertIn("/etc/Mirtavelonquis.ini", page)

    def test_the_program_names_the_packaged_helper(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            with open(os.path.join(root, "usr/bin/mirtavelonquis-reglage"), "rb") as f:
                program = f.read()
            with open(os.path.join(root, "usr/share/polkit-1/actions",
                                   "example.mirtavelonquis.reglage.save.policy"), "rb") as f:
                action = f.read()
        helper = b"/usr/libexec/mirtavelonquis-reglage/mirtavelonquis-reglage-save"
        self.assertIn(helper + b"\0", program)
        self.assertIn(b">" + helper + b"<", action)

    def test_lintian_finds_no_error(self):
        args = ["lintian", "--fail-on", "error"]
        if os.geteuid() == 0:
            args.append("--allow-root")
        result = subprocess.run(args + [self.deb], capture_output=True, text=True)
        errors = [l for l in result.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual((result.returncode, errors), (0, []), result.stdout + result.stderr)

    def test_installed_program_starts_and_ends(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            dialog_driver.configure(os.path.join(root, "usr/bin/mirtavelonquis-reglage"),
                                    os.path.join(root, "no-such-folder", "Mirtavelonquis.ini"))
            d = dialog_driver.Dialog()
            d.close_from_frame()
            code, output = d.wait()
            self.assertEqual((code, output), (0, b""))


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
