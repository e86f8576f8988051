"""The version is the one of CMake's project(), wherever it is written: the
Debian changelog's top entry, the metainfo's newest release, the manual
page's header; and the three tell the same release date.

Usage: version_test.py SOURCE_DIR PROJECT_VERSION BUILT_MAN_PAGE
"""

import email.utils
import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE = VERSION = MAN_PAGE = None


def changelog(field):
    return subprocess.run(
        ("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-S", field),
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()


def newest_release():
    root = ElementTree.parse(os.path.join(SOURCE, "data/mirtavelonquis-reglage.metainfo.xml"))
    releases = root.getroot().findall("releases/release")
    return max(releases, key=lambda r: r.get("date"))


class OneVersion(unittest.TestCase):
    def test_the_project_version_is_a_release(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            self.assertEqual(re.findall(r"project\(\S+ VERSION (\S+)", f.read()), [VERSION])

    def test_the_changelog_tells_it_first(self):
        # A native package: no Debian revision after the version.
        self.assertEqual(changelog("Version"), VERSION)
        self.assertEqual(changelog("Source"), "mirtavelonquis-reglage")

    def test_the_metainfo_tells_it_newest(self):
        release = newest_release()
        self.assertEqual(release.get("version"), VERSION)
        changelog_date = email.utils.parsedate_to_datetime(changelog("Date")).date()
        self.assertEqual(release.get("date"), changelog_date.isoformat())

    def test_the_manual_page_tells_it_and_its_date(self):
        with open(MAN_PAGE) as f:
            header = [line for line in f if line.startswith(".TH ")]
        self.assertEqual(len(header), 1)
        fields = re.findall(r'"([^"]*)"|(\S+)', header[0][len(".TH ") :])
        fields = [quoted or bare for quoted, bare in fields]
        self.assertEqual(fields[2], newest_release().get("date"))
        self.assertEqual(fields[3], "mirtavelonquis-reglage " + VERSION)


if __name__ == "__main__":
    SOURCE, VERSION, MAN_PAGE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
