"""The package build refuses a version told differently in one place: a
changelog entry for another version (as `dch -v` makes) without the
project's, or without the metainfo's release, stops dpkg-buildpackage with
a message naming both; the versions told alike build.

package_versions_test.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
PACKAGE = "mirtavelonquis-reglage"
NEXT = "9.8.7"
ENTRY = (
    """mirtavelonquis-reglage (%s) unstable; urgency=medium

  * A later release.

 -- The mirtavelonquis-reglage developers <developers@mirtavelonquis.example>  Fri, 01 Jan 2027 12:00:00 +0000

"""
    % NEXT
)


def bump_changelog(tree):
    path = os.path.join(tree, "debian/changelog")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(ENTRY + text)


def bump_project(tree):
    path = os.path.join(tree, "CMakeLists.txt")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"(project\(\S+ VERSION )\S+", r"\g<1>" + NEXT, text, count=1))


def bump_metainfo(tree):
    path = os.path.join(tree, "data/mirtavelonquis-reglage.metainfo.xml")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(
            text.replace(
                "<releases>\n",
                '<releases>\n    <release version="%s" date="2027-01-01"/>\n' % NEXT,
                1,
            )
        )


# What is changed, and what the refusal names (None: the build goes on).
CASES = (
    ((bump_changelog,), "CMakeLists.txt's project()"),
    ((bump_changelog, bump_project), "the metainfo's newest release"),
    ((bump_changelog, bump_metainfo), "CMakeLists.txt's project()"),
    ((bump_changelog, bump_project, bump_metainfo), None),
)


class PackageVersions(unittest.TestCase):
    def test_cases(self):
        for changes, named in CASES:
            with self.subTest([c.__name__ for c in changes]), tempfile.TemporaryDirectory() as tmp:
                tree = os.path.join(tmp, PACKAGE)
                subprocess.run((os.path.join(SOURCE, "scripts/export-source"), tree), check=True)
                for change in changes:
                    change(tree)
                # Configure is where it stops; a build that goes on is
                # stopped right after it, once the check has passed.
                result = subprocess.run(
                    (
                        "dpkg-buildpackage",
                        "-us",
                        "-uc",
                        "-b",
                        "--no-check-builddeps",
                        "--rules-target=override_dh_auto_configure",
                    ),
                    cwd=tree,
                    capture_output=True,
                    text=True,
                    env=dict(os.environ, DEB_BUILD_OPTIONS="nocheck"),
                )
                log = result.stdout + result.stderr
                if named:
                    self.assertNotEqual(result.returncode, 0, log[-3000:])
                    self.assertIn("version: the changelog says %s, %s" % (NEXT, named), log)
                else:
                    self.assertEqual(result.returncode, 0, log[-3000:])


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
