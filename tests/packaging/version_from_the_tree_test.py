"""One commit, one version, however it was fetched: a full clone, a shallow
clone (`git clone --depth 1`, as CI services make) and a source tarball
(`git archive`) of the source's HEAD, each configured for Windows, give the
same version to the packages (CPack's, which the NSIS installer and the
MSI carry), to every program file's version resource and to the Debian
package (the changelog); and a version that Windows Installer cannot
carry stops the configure, naming it.

Usage: version_from_the_tree_test.py SOURCE_DIR STACK
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

SOURCE = STACK = None


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def configure(tree):
    return subprocess.run(
        (
            "cmake",
            "-S",
            tree,
            "-B",
            os.path.join(tree, "build"),
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake/mingw-w64-x86_64.cmake"),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMIRTAVELONQUIS_WINDOWS_STACK=" + STACK,
        ),
        capture_output=True,
        text=True,
    )


def versions(tree):
    """Every version the configured tree will build, by where it goes."""
    build = os.path.join(tree, "build")
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        found = dict(
            re.findall(
                r"(?m)^set\((CPACK_PACKAGE_VERSION|CPACK_PACKAGE_FILE_NAME) " r'"([^"]*)"\)$',
                f.read(),
            )
        )
    resources = sorted(glob.glob(os.path.join(build, "**", "*-version.rc"), recursive=True))
    assert len(resources) >= 2, resources
    for path in resources:
        with open(path) as f:
            text = f.read()
        name = os.path.relpath(path, build)
        for field in ("FILEVERSION", "PRODUCTVERSION"):
            found["%s %s" % (name, field)] = re.search(r"(?m)^%s (\S+)$" % field, text).group(1)
        for field in ("FileVersion", "ProductVersion"):
            found["%s %s" % (name, field)] = re.search(
                r'VALUE "%s", "([^"]*)"' % field, text
            ).group(1)
    found["debian/changelog"] = run(
        "dpkg-parsechangelog", "-l", os.path.join(tree, "debian/changelog"), "-SVersion"
    ).strip()
    return found


class VersionFromTheTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if (
            subprocess.run(
                ("git", "-C", SOURCE, "rev-parse", "HEAD"), capture_output=True
            ).returncode
            != 0
        ):
            raise unittest.SkipTest("the source is no git checkout")
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        cls.trees = {
            name: os.path.join(top, name) for name in ("full", "shallow", "tarball", "unbuildable")
        }
        run("git", "clone", "-q", "--no-local", SOURCE, cls.trees["full"])
        run("git", "clone", "-q", "--depth", "1", "file://" + SOURCE, cls.trees["shallow"])
        for name in ("tarball", "unbuildable"):
            os.mkdir(cls.trees[name])
            run(
                "sh",
                "-c",
                'git -C "$1" archive HEAD | tar -x -C "$2"',
                "archive",
                cls.trees["full"],
                cls.trees[name],
            )
        # A patch field beyond what an MSI's version can hold.
        cmake_lists = os.path.join(cls.trees["unbuildable"], "CMakeLists.txt")
        with open(cmake_lists) as f:
            text = f.read()
        with open(cmake_lists, "w") as f:
            f.write(re.sub(r"(project\(\S+ VERSION \d+\.\d+\.)\d+", r"\g<1>70000", text, count=1))
        with ThreadPoolExecutor(len(cls.trees)) as pool:
            cls.configured = dict(zip(cls.trees, pool.map(configure, cls.trees.values())))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_clones_are_of_one_commit_at_two_depths(self):
        full, shallow = self.trees["full"], self.trees["shallow"]
        self.assertEqual(
            run("git", "-C", shallow, "rev-parse", "HEAD"),
            run("git", "-C", full, "rev-parse", "HEAD"),
        )
        self.assertEqual(run("git", "-C", shallow, "rev-list", "--count", "HEAD").strip(), "1")
        self.assertEqual(
            run("git", "-C", shallow, "rev-parse", "--is-shallow-repository").strip(), "true"
        )
        self.assertFalse(os.path.exists(os.path.join(self.trees["tarball"], ".git")))

    def test_each_gives_one_version_everywhere(self):
        found = {}
        for name in ("full", "shallow", "tarball"):
            result = self.configured[name]
            self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
            found[name] = versions(self.trees[name])
        self.assertEqual(found["shallow"], found["full"])
        self.assertEqual(found["tarball"], found["full"])
        version = found["full"]["debian/changelog"]
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")
        for where, value in found["full"].items():
            with self.subTest(where):
                if where.endswith((" FILEVERSION", " PRODUCTVERSION")):
                    self.assertEqual(value, version.replace(".", ",") + ",0")
                elif where == "CPACK_PACKAGE_FILE_NAME":
                    self.assertEqual(value, "mirtavelonquis-reglage-%s-win64" % version)
                else:
                    self.assertEqual(value, version)

    def test_a_version_no_msi_can_carry_stops_the_configure(self):
        result = self.configured["unbuildable"]
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(
            re.sub(r"\s+", " ", result.stderr),
            r"version \d+\.\d+\.70000: not MAJOR\.MINOR\.PATCH within 255\.255\.65535",
        )


if __name__ == "__main__":
    SOURCE, STACK = (os.path.abspath(a) for a in sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
