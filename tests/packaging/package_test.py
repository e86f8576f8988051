"""Builds the Debian package as Debian does, from the source package, twice:
in two folders, under two umasks and two time zones, the second started
later; and checks that both give the same bytes, and the package as Debian
would: its control fields, its contents and their modes, its hardening,
lintian, and that the program it installs starts and ends.

Run on a private X display: package_test.py SOURCE_DIR
(PROJECT_VERSION in the environment)
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import dialog_driver

SOURCE = None
PACKAGE = "mirtavelonquis-reglage"
ACTION = "example.mirtavelonquis.reglage.save.policy"
EXPECTED_FILES = {
    "./usr/bin/mirtavelonquis-reglage",
    "./usr/libexec/mirtavelonquis-reglage/mirtavelonquis-reglage-save",
    "./usr/share/polkit-1/actions/" + ACTION,
    "./usr/share/metainfo/example.mirtavelonquis.reglage.metainfo.xml",
    "./usr/share/applications/mirtavelonquis-reglage.desktop",
    "./usr/share/icons/hicolor/32x32/apps/mirtavelonquis-reglage.png",
    "./usr/share/icons/hicolor/64x64/apps/mirtavelonquis-reglage.png",
    "./usr/share/icons/hicolor/128x128/apps/mirtavelonquis-reglage.png",
    "./usr/share/icons/hicolor/scalable/apps/mirtavelonquis-reglage.svg",
    "./usr/share/man/man1/mirtavelonquis-reglage.1.gz",
    "./usr/share/doc/mirtavelonquis-reglage/copyright",
    "./usr/share/doc/mirtavelonquis-reglage/changelog.gz",
    "./usr/share/lintian/overrides/mirtavelonquis-reglage",
}
PROGRAMS = (
    "./usr/bin/mirtavelonquis-reglage",
    "./usr/libexec/mirtavelonquis-reglage/mirtavelonquis-reglage-save",
)
# Two builders as unlike as one machine allows: the umask, the folder's
# name and depth, the time zone, the start time, the two documented routes
# (make package's, dpkg-buildpackage's own), with the unit tests and
# without (nocheck).
BUILDERS = (
    ("one", 0o022, "UTC", 0, True, ""),
    ("second/builder-two", 0o077, "Pacific/Kiritimati", 5, False, "nocheck"),
)
UNIT_TESTS = ("settings_test", "changed_file_test", "entry_conversion_test", "save_protocol_test")


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def changelog_timestamp():
    return run(
        "dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-STimestamp"
    ).strip()


def start_build(top, umask, zone, make_route, options):
    """dpkg-buildpackage on a fresh copy of the source under top: as make
    package runs it, given the changelog's time, or as a builder at the top
    of a clone, with no SOURCE_DATE_EPOCH at all."""
    tree = os.path.join(top, PACKAGE)
    run(os.path.join(SOURCE, "scripts/export-source"), tree)
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env.update(TZ=zone, DEB_BUILD_OPTIONS=" ".join(("parallel=4", options)).strip())
    if make_route:
        env["SOURCE_DATE_EPOCH"] = changelog_timestamp()
    log = open(os.path.join(top, "build.log"), "w")
    process = subprocess.Popen(
        ("sh", "-c", 'umask "$1"; exec dpkg-buildpackage -us -uc', "build", "%03o" % umask),
        cwd=tree,
        env=env,
        stdout=log,
        stderr=subprocess.STDOUT,
    )
    return process, log


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.tops, builds = [], []
        for name, umask, zone, delay, make_route, options in BUILDERS:
            time.sleep(delay)
            top = os.path.join(cls.tmp.name, name)
            os.makedirs(top)
            cls.tops.append(top)
            builds.append(start_build(top, umask, zone, make_route, options))
        for (process, log), top in zip(builds, cls.tops):
            log.close()
            assert process.wait() == 0, read(os.path.join(top, "build.log"), "r")[-4000:]
        version = os.environ["PROJECT_VERSION"]
        cls.deb = os.path.join(
            cls.tops[0],
            "%s_%s_%s.deb" % (PACKAGE, version, run("dpkg", "--print-architecture").strip()),
        )
        cls.changes = cls.deb[: -len(".deb")] + ".changes"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_builders_build_the_same_bytes(self):
        made = [
            sorted(n for n in os.listdir(top) if n.endswith((".deb", ".dsc", ".tar.xz")))
            for top in self.tops
        ]
        self.assertEqual(made[0], made[1])
        self.assertIn(os.path.basename(self.deb), made[0])
        for name in made[0]:
            with self.subTest(name):
                self.assertEqual(
                    read(os.path.join(self.tops[0], name)), read(os.path.join(self.tops[1], name))
                )

    def test_every_time_inside_is_the_changelogs(self):
        stamp = time.strftime("%Y-%m-%d %H:%M", time.gmtime(int(changelog_timestamp())))
        listing = run("dpkg-deb", "-c", self.deb, env=dict(os.environ, TZ="UTC")).splitlines()
        self.assertTrue(listing)
        for line in listing:
            self.assertEqual(" ".join(line.split()[3:5]), stamp, line)

    def test_the_build_runs_the_unit_tests_unless_nocheck(self):
        for top, builder in zip(self.tops, BUILDERS):
            log = read(os.path.join(top, "build.log"), "r")
            with self.subTest(builder[0]):
                if "nocheck" in builder[5]:
                    self.assertNotRegex(log, r"Test\s+#\d+: ")
                else:
                    self.assertIn("dh_auto_test", log)
                    for name in UNIT_TESTS:
                        self.assertRegex(log, r"Test\s+#\d+: %s \.+\s+Passed" % name)
                    self.assertIn(
                        "100%% tests passed, 0 tests failed out of %d" % len(UNIT_TESTS), log
                    )

    def test_control_fields(self):
        fields = {
            name: run("dpkg-deb", "-f", self.deb, name).strip()
            for name in (
                "Package",
                "Version",
                "Architecture",
                "Section",
                "Depends",
                "Recommends",
                "Maintainer",
                "Description",
            )
        }
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Version"], os.environ["PROJECT_VERSION"])
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertEqual(fields["Section"], "x11")
        # Found by dpkg-shlibdeps from the program's own libraries.
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        for library in ("libgtkmm-2.4-1v5", "libglibmm-2.4-1v5", "libc6", "libstdc++6"):
            self.assertIn(library, depends)
        self.assertEqual(fields["Recommends"], "pkexec")
        self.assertTrue(fields["Maintainer"])
        self.assertTrue(fields["Description"].startswith("settings dialog for Mirtavelonquis"))

    def test_contents_and_their_modes(self):
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        files = {line.split()[-1] for line in listing if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)
        for line in listing:
            mode, owner, path = line.split()[0], line.split()[1], line.split()[-1]
            self.assertEqual(owner, "root/root", line)
            expected = (
                "drwxr-xr-x"
                if line.startswith("d")
                else "-rwxr-xr-x"
                if path in PROGRAMS
                else "-rw-r--r--"
            )
            self.assertEqual(mode, expected, line)
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            copyright_text = read(os.path.join(root, "usr/share/doc", PACKAGE, "copyright"), "r")
            self.assertIn("Permission is hereby granted, free of charge", copyright_text)
            page = run(
                "man",
                "-l",
                os.path.join(root, "usr/share/man/man1/mirtavelonquis-reglage.1.gz"),
                env=dict(os.environ, MANWIDTH="80"),
            )
            page = re.sub(".\b", "", page)  # the terminal's overstrike for bold
            self.assertIn("FILE FORMAT", page)
            self.assertIn("/etc/Mirtavelonquis.ini", page)

    def test_the_manual_page_tells_what_a_user_needs(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            page = run(
                "man",
                "--nh",
                "--nj",
                "-l",
                os.path.join(root, "usr/share/man/man1/mirtavelonquis-reglage.1.gz"),
                env=dict(os.environ, MANWIDTH="2000"),
            )
            # What it says of starting without a display, the program does.
            program = subprocess.run(
                (os.path.join(root, PROGRAMS[0][2:]),),
                capture_output=True,
                env={"PATH": os.environ["PATH"]},
            )
        # Headings start at the margin, their text is indented under them.
        sections, heading = {}, None
        for line in re.sub(".\b", "", page).splitlines()[1:-1]:
            if line[:1].strip():
                heading = line.strip()
            elif heading:
                sections[heading] = " ".join((sections.get(heading, "") + " " + line).split())
        for section, phrases in (
            ("FILE FORMAT", ("rewritten in place", "old bytes are written back")),
            (
                "WHO MAY SAVE",
                (
                    "Permission denied",
                    "pkexec(1)",
                    PROGRAMS[1][1:],
                    ACTION[: -len(".policy")],
                    "/etc/polkit-1/rules.d",
                ),
            ),
            (
                "EXIT STATUS",
                (
                    "0, however the dialog is left",
                    "1 when it cannot start, as when no display can be opened",
                ),
            ),
            ("SEE ALSO", ("pkexec(1)", "/usr/share/doc/" + PACKAGE)),
        ):
            for phrase in phrases:
                with self.subTest(section=section, phrase=phrase):
                    self.assertIn(phrase, sections.get(section, ""))
        self.assertNotIn("README", page)
        self.assertEqual(program.returncode, 1)

    def test_software_centres_list_it(self):
        # The catalogue a distribution's archive builds from the package.
        with tempfile.TemporaryDirectory() as tmp:
            root, out = os.path.join(tmp, "root"), os.path.join(tmp, "out")
            run("dpkg-deb", "-x", self.deb, root)
            result = subprocess.run(
                (
                    "appstreamcli",
                    "compose",
                    "--no-net",
                    "--origin=test",
                    "--result-root=" + out,
                    root,
                ),
                capture_output=True,
                text=True,
            )
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with gzip.open(os.path.join(out, "usr/share/swcatalog/xml/test.xml.gz")) as f:
                catalogue = ElementTree.parse(f).getroot()
            (component,) = catalogue.findall("component")
            self.assertEqual(component.findtext("id"), "example.mirtavelonquis.reglage")
            sizes = {int(icon.get("width")) for icon in component.findall("icon[@type='cached']")}
            self.assertTrue({64, 128} <= sizes, sizes)
            for size in sizes:
                self.assertTrue(
                    os.path.isfile(
                        os.path.join(
                            out,
                            "usr/share/swcatalog/icons/test/%dx%d" % (size, size),
                            "example.mirtavelonquis.reglage.png",
                        )
                    )
                )

    def test_hardened_as_debian_asks(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            for path in PROGRAMS:
                with self.subTest(path):
                    binary = os.path.join(root, path)
                    header = run("readelf", "-h", "-l", "-d", "-W", binary)
                    self.assertRegex(header, r"Type:\s+DYN")  # PIE
                    self.assertIn("GNU_RELRO", header)
                    self.assertRegex(header, r"\(FLAGS_1\)\s+Flags: NOW")  # BIND_NOW
                    symbols = run("readelf", "--dyn-syms", "-W", binary)
                    self.assertIn("__stack_chk_fail", symbols)
                    self.assertRegex(symbols, r"__\w+_chk@")  # FORTIFY

    def test_hardened_beyond_debian_where_the_compiler_can(self):
        # Read from the compile units' own record of their flags in the
        # debug symbols; a flag this machine's compiler lacks is not asked.
        wanted = [
            flag
            for flag in ("-fstack-clash-protection", "-fcf-protection")
            if subprocess.run(
                ("g++", "-Werror", flag, "-x", "c++", "-c", "-o", os.devnull, os.devnull),
                capture_output=True,
            ).returncode
            == 0
        ]
        (dbgsym,) = [
            os.path.join(self.tops[0], n)
            for n in os.listdir(self.tops[0])
            if n.startswith(PACKAGE + "-dbgsym_")
        ]
        producers = set()
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", dbgsym, root)
            # dwz moves the strings the programs share into a file of their own.
            for folder, _, names in os.walk(os.path.join(root, "usr/lib/debug")):
                for name in (n for n in names if n.endswith(".debug")):
                    strings = run(
                        "readelf", "-z", "-p", ".debug_str", "-W", os.path.join(folder, name)
                    )
                    producers.update(re.findall(r"(?m)\]\s+(GNU C\+\+\S* .*)$", strings))
        self.assertTrue(producers)
        for producer in producers:
            switches = {switch.split("=")[0] for switch in producer.split()}
            for flag in wanted:
                self.assertIn(flag, switches, producer)

    def test_the_program_names_the_packaged_helper(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            program = read(os.path.join(root, "usr/bin/mirtavelonquis-reglage"))
            action = read(os.path.join(root, "usr/share/polkit-1/actions", ACTION))
        helper = b"/usr/libexec/mirtavelonquis-reglage/mirtavelonquis-reglage-save"
        self.assertIn(helper + b"\0", program)
        self.assertIn(b">" + helper + b"<", action)

    def test_lintian_pedantic_finds_nothing(self):
        # The source and the binary package, every tag down to the pedantic
        # and experimental ones; the overrides say why theirs are right.
        args = ["lintian", "--pedantic", "-I", "-E"]
        if os.geteuid() == 0:
            args.append("--allow-root")
        result = subprocess.run(args + [self.changes], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

    def test_installed_program_starts_and_ends(self):
        with tempfile.TemporaryDirectory() as root:
            run("dpkg-deb", "-x", self.deb, root)
            dialog_driver.configure(
                os.path.join(root, "usr/bin/mirtavelonquis-reglage"),
                os.path.join(root, "no-such-folder", "Mirtavelonquis.ini"),
            )
            d = dialog_driver.Dialog()
            d.close_from_frame()
            code, output = d.wait()
            self.assertEqual((code, output), (0, b""))


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
