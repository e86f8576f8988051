"""The program's face on the desktops: the icon made from its XPM source,
the Windows icon resource, the desktop entry, the software centres'
metainfo and the polkit action of the administrator's save.

Usage: desktop_integration_test.py SOURCE_DIR POLKIT_ACTION_FILE HELPER_PATH [TEST_NAME...]
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE = ACTION = HELPER = None
RT_ICON, RT_GROUP_ICON = 3, 14


def read_res(data):
    """The entries of a compiled .res file: (type, name, bytes)."""
    entries, at = [], 0

    def ident(at):
        if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
            return struct.unpack_from("<H", data, at + 2)[0], at + 4
        end = at
        while struct.unpack_from("<H", data, end)[0] != 0:
            end += 2
        return data[at:end].decode("utf-16-le"), end + 2

    while at < len(data):
        size, header_size = struct.unpack_from("<II", data, at)
        kind, next_at = ident(at + 8)
        name, _ = ident(next_at)
        body = at + header_size
        entries.append((kind, name, data[body : body + size]))
        at = body + size + (-size % 4)
    return [e for e in entries if e[2]]  # the first entry is an empty marker


def assert_one_app_icon(test, entries):
    """The resources hold the icon group IDR_APP_ICON with one 32x32 image
    in 16 colours, and that image."""
    groups = [e for e in entries if e[0] == RT_GROUP_ICON]
    icons = [e for e in entries if e[0] == RT_ICON]
    test.assertEqual([g[1] for g in groups], ["IDR_APP_ICON"])
    test.assertEqual(len(icons), 1)

    reserved, kind, count = struct.unpack_from("<HHH", groups[0][2])
    test.assertEqual((reserved, kind, count), (0, 1, 1))
    width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
        "<BBBBHHIH", groups[0][2], 6
    )
    test.assertEqual((width, height, colours, planes, bits), (32, 32, 16, 1, 4))
    test.assertEqual(icon_id, icons[0][1])
    test.assertEqual(size, len(icons[0][2]))

    header_size, bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<IiiHH", icons[0][2])
    test.assertEqual((header_size, bmp_width, bmp_height, bmp_bits), (40, 32, 64, 4))


class Icon(unittest.TestCase):
    def test_committed_icon_files_are_made_from_the_xpm(self):
        name = "mirtavelonquis-reglage"
        with tempfile.TemporaryDirectory() as tmp:
            hicolor, ico = os.path.join(tmp, "hicolor"), os.path.join(tmp, "icon.ico")
            subprocess.run(
                (
                    os.path.join(SOURCE, "scripts", "make-icons"),
                    os.path.join(SOURCE, "app", name + ".xpm"),
                    hicolor,
                    name,
                    ico,
                ),
                check=True,
            )
            made = {
                os.path.relpath(os.path.join(folder, f), hicolor)
                for folder, _, files in os.walk(hicolor)
                for f in files
            }
            self.assertEqual(
                made,
                {
                    "32x32/apps/%s.png" % name,
                    "64x64/apps/%s.png" % name,
                    "128x128/apps/%s.png" % name,
                    "scalable/apps/%s.svg" % name,
                },
            )
            committed = {os.path.join(hicolor, path): "data/icons/hicolor/" + path for path in made}
            committed[ico] = "app/mirtavelonquis-reglage.ico"
            for made_path, path in committed.items():
                with open(made_path, "rb") as a, open(os.path.join(SOURCE, path), "rb") as b:
                    self.assertEqual(a.read(), b.read(), path + " is out of date")
            for size in (32, 64, 128):
                with open(
                    os.path.join(hicolor, "%dx%d/apps/%s.png" % (size, size, name)), "rb"
                ) as f:
                    header = f.read(24)
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))
            svg = ElementTree.parse(os.path.join(hicolor, "scalable/apps/%s.svg" % name)).getroot()
            self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
            self.assertEqual(svg.get("viewBox"), "0 0 32 32")
            self.assertTrue(svg.findall("{http://www.w3.org/2000/svg}rect"))

    def test_windows_resource_holds_one_32x32_16_colour_icon(self):
        with tempfile.TemporaryDirectory() as tmp:
            res = os.path.join(tmp, "app.res")
            # The host's preprocessor stands in for the MinGW compiler's.
            subprocess.run(
                (
                    "x86_64-w64-mingw32-windres",
                    "--preprocessor=cpp",
                    "--preprocessor-arg=-DRC_INVOKED",
                    "-O",
                    "res",
                    "-I",
                    os.path.join(SOURCE, "app"),
                    os.path.join(SOURCE, "app", "mirtavelonquis-reglage.rc"),
                    res,
                ),
                check=True,
                cwd=os.path.join(SOURCE, "app"),
            )
            with open(res, "rb") as f:
                entries = read_res(f.read())
        assert_one_app_icon(self, entries)


class DesktopEntry(unittest.TestCase):
    def test_desktop_entry_validates_and_names_the_program(self):
        path = os.path.join(SOURCE, "data", "mirtavelonquis-reglage.desktop")
        result = subprocess.run(("desktop-file-validate", path), capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(path, encoding="utf-8") as f:
            keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(keys["Exec"], "mirtavelonquis-reglage")
        self.assertEqual(keys["Icon"], "mirtavelonquis-reglage")
        self.assertEqual(keys["Name"], "Reglage de Mirtavelonquis")


class Metainfo(unittest.TestCase):
    def test_metainfo_validates_and_names_the_desktop_entry(self):
        path = os.path.join(SOURCE, "data", "mirtavelonquis-reglage.metainfo.xml")
        result = subprocess.run(
            ("appstreamcli", "validate", "--no-net", path), capture_output=True, text=True
        )
        # AppStream 1.0 (Debian 13) warns of the homepage the project does
        # not have (README): that warning and nothing else at that level.
        found = re.findall(r"(?m)^[EW]: \S+ (\S+)", result.stdout)
        self.assertEqual(set(found) - {"url-homepage-missing"}, set(), result.stdout)
        if not found:
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        root = ElementTree.parse(path).getroot()
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        self.assertEqual(root.find("launchable").text, "mirtavelonquis-reglage.desktop")
        summaries = {s.get(lang, "en"): s.text for s in root.findall("summary")}
        self.assertEqual(set(summaries), {"en", "fr"})
        self.assertEqual(root.find("project_license").text, "MIT")
        # The developer as AppStream 1.0 has it; Debian 12's takes it too.
        self.assertIsNone(root.find("developer_name"))
        self.assertEqual(root.find("developer/name").text, "The mirtavelonquis-reglage developers")
        self.assertIsNone(root.find("url"))

    def test_no_made_up_address_ships(self):
        # The metainfo and the Windows entry name a web address only where a
        # real one exists; the reserved names of RFC 2606 are none.
        placeholder = re.compile(r"https?://|@[\w.-]+\.(example|invalid|test)\b")
        for folder in ("data", os.path.join("packaging", "windows")):
            for name in os.listdir(os.path.join(SOURCE, folder)):
                path = os.path.join(SOURCE, folder, name)
                if os.path.isfile(path) and not name.endswith((".png", ".ico")):
                    with open(path, errors="replace") as f, self.subTest(path):
                        text = re.sub(r"(xmlns|PUBLIC|DOCTYPE)[^>]*", "", f.read())
                        self.assertNotRegex(text, placeholder)


class PolkitAction(unittest.TestCase):
    def test_action_validates_against_polkits_dtd(self):
        result = subprocess.run(
            ("xmllint", "--noout", "--dtdvalid", "/usr/share/polkit-1/policyconfig-1.dtd", ACTION),
            capture_output=True,
            text=True,
        )
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_action_asks_the_administrator_and_names_the_helper(self):
        actions = ElementTree.parse(ACTION).getroot().findall("action")
        self.assertEqual(len(actions), 1)
        action = actions[0]
        self.assertRegex(action.get("id"), r"^[a-z]+(\.[a-z]+)*\.mirtavelonquis\.reglage\.[a-z]+$")
        self.assertEqual(
            {d.tag: d.text for d in action.find("defaults")},
            {
                "allow_any": "auth_admin",
                "allow_inactive": "auth_admin",
                "allow_active": "auth_admin_keep",
            },
        )
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        french = [m.text for m in action.findall("message") if m.get(lang) == "fr"]
        self.assertEqual(len(french), 1)
        self.assertIn("reglages de Mirtavelonquis", french[0])
        annotations = {a.get("key"): a.text for a in action.findall("annotate")}
        self.assertEqual(annotations, {"org.freedesktop.policykit.exec.path": HELPER})


if __name__ == "__main__":
    SOURCE, ACTION, HELPER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
