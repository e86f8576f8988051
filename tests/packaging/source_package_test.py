"""The Debian source package as dpkg-source builds it from an exported tree
that has been built in, all under umask 077: what a build leaves in the
tree stays out of the tarball, everything exported goes in, and the modes
are the usual ones; and debian/copyright gives the Windows toolkit's
patches their upstream's licences.

source_package_test.py SOURCE_DIR
"""

import fnmatch
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE = None
PACKAGE = "mirtavelonquis-reglage"
# A build folder the Makefile does not name: its contents stay out, the
# folder itself goes in empty.
OTHER_BUILD = "build-for-something-else"
# What builds in the tree leave there: the Makefile's build folders, CMake's
# and debhelper's, Python's caches.
LEFT_BY_BUILDS = (
    "build/CMakeCache.txt",
    "build-bench/bench/bench",
    "build-package/mirtavelonquis-reglage_1.0.0.dsc",
    "build-sanitize/tests/settings_test",
    "build-windows/setup.exe",
    "build-windows-bench/bench.exe",
    OTHER_BUILD + "/CMakeCache.txt",
    "obj-x86_64-linux-gnu/CMakeCache.txt",
    "tests/drivers/__pycache__/dialog_driver.cpython-311.pyc",
    "__pycache__/top.cpython-311.pyc",
    "debian/.debhelper/generated/mirtavelonquis-reglage/installed-by-dh_install",
    "debian/mirtavelonquis-reglage/usr/bin/mirtavelonquis-reglage",
    "debian/debhelper-build-stamp",
    "debian/mirtavelonquis-reglage.substvars",
    "debian/files",
)


# The licences of the upstream sources the Windows toolkit's patches
# change (Pango's files are under the LGPL 2 or later, at-spi2-core's the
# LGPL 2.1 or later); a patch is under its upstream's licence.
PATCH_LICENCES = (
    ("pango-", "LGPL-2+"),
    ("at-spi2-core-", "LGPL-2.1+"),
    ("pango1.0-", "LGPL-2+"),
    ("gtk+2.0-", "LGPL-2+"),
    ("gettext-", "LGPL-2.1+"),
    ("glibmm2.4-", "LGPL-2.1+"),
    ("gtkmm2.4-", "LGPL-2.1+"),
    ("cairo-", "LGPL-2.1"),
    ("harfbuzz-", "MIT-Modern-Variant"),
    ("nsis-", "Zlib"),
)


def copyright_paragraphs(path):
    with open(path) as f:
        text = f.read()
    paragraphs = []
    for block in text.strip().split("\n\n"):
        fields = dict(re.findall(r"(?m)^(\S[^:]*):[ ]?(.*(?:\n .*)*)", block))
        paragraphs.append(fields)
    return paragraphs


def in_umask_077(*args, cwd=None):
    subprocess.run(
        ("sh", "-c", 'umask 077; exec "$@"', "sh") + args, cwd=cwd, check=True, capture_output=True
    )


class SourcePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tree = os.path.join(cls.tmp.name, PACKAGE)
        in_umask_077(os.path.join(SOURCE, "scripts/export-source"), tree)
        cls.exported, cls.exported_folders = set(), set()
        for folder, folders, files in os.walk(tree):
            cls.exported.update(os.path.relpath(os.path.join(folder, f), tree) for f in files)
            cls.exported_folders.update(
                os.path.relpath(os.path.join(folder, f), tree) for f in folders
            )
        for path in LEFT_BY_BUILDS:
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as f:
                f.write("built\n")
        in_umask_077("dpkg-source", "-b", PACKAGE, cwd=cls.tmp.name)
        (tarball,) = [n for n in os.listdir(cls.tmp.name) if n.endswith(".tar.xz")]
        with tarfile.open(os.path.join(cls.tmp.name, tarball)) as archive:
            cls.members = {
                m.name.split("/", 1)[1]: m for m in archive.getmembers() if "/" in m.name
            }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_export_is_not_empty(self):
        for path in (
            "CMakeLists.txt",
            "debian/control",
            "debian/source/options",
            "scripts/export-source",
            "scripts/build-windows-stack",
        ):
            self.assertIn(path, self.exported)

    def test_the_tarball_holds_the_exported_files_and_nothing_built(self):
        files = {name for name, member in self.members.items() if not member.isdir()}
        # dpkg-source's own list leaves version control's files out.
        self.assertEqual(files, self.exported - {".gitignore"})
        for path in LEFT_BY_BUILDS:
            self.assertNotIn(path, self.members)

    def test_no_folder_but_the_exported_ones(self):
        folders = {name for name, member in self.members.items() if member.isdir()}
        self.assertEqual(folders - {OTHER_BUILD}, self.exported_folders)

    def test_modes_are_the_usual_ones(self):
        for name, member in sorted(self.members.items()):
            with self.subTest(name):
                if member.isdir():
                    self.assertEqual(member.mode, 0o755)
                else:
                    # Runnable as the source has it (git's executable bit).
                    executable = os.stat(os.path.join(SOURCE, name)).st_mode & 0o100
                    self.assertEqual(member.mode, 0o755 if executable else 0o644)
                self.assertEqual((member.uid, member.gid), (0, 0))


class Copyright(unittest.TestCase):
    def test_the_patches_keep_their_upstream_licences(self):
        paragraphs = copyright_paragraphs(os.path.join(SOURCE, "debian/copyright"))
        licence_texts = {
            p["License"].split("\n")[0]: p["License"]
            for p in paragraphs
            if "License" in p and "Files" not in p
        }
        patches = os.listdir(os.path.join(SOURCE, "scripts/windows-stack"))
        self.assertTrue(patches)
        for patch in patches:
            with self.subTest(patch):
                path = "scripts/windows-stack/" + patch
                # The last paragraph that matches is the one that counts.
                stanza = [
                    p
                    for p in paragraphs
                    if "Files" in p
                    and any(fnmatch.fnmatchcase(path, glob) for glob in p["Files"].split())
                ][-1]
                (wanted,) = [l for prefix, l in PATCH_LICENCES if patch.startswith(prefix)]
                self.assertEqual(stanza["License"], wanted)
                text = licence_texts[wanted]
                common = re.search(r'"(/usr/share/common-licenses/[^"]+)"', text)
                if common:
                    self.assertEqual(os.path.basename(common.group(1)), wanted.rstrip("+"))
                    self.assertTrue(os.path.isfile(common.group(1)))
                else:  # one Debian does not hold: its whole text
                    self.assertRegex(text, r"(?i)permission is (hereby )?granted")


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
