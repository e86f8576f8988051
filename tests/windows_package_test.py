"""What the Windows program ships, read without running it: the .exe's
resources and subsystem, exactly the DLLs it needs, GTK's MS-Windows
theme, the licence texts and the list of sources; and the zip holds the
same files.

Usage: windows_package_test.py STAGE_DIR ZIP
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

from desktop_integration_test import assert_one_app_icon, read_res

STAGE = ZIP = None
EXE = "bin/mirtavelonquis-reglage.exe"
ENGINE = "lib/gtk-2.0/2.10.0/engines/libwimp.dll"
# GTK's accessibility module, which the program loads itself.
GAIL = "lib/gtk-2.0/modules/libgail.dll"
# Where Wine keeps its builds of Windows' own DLLs.
SYSTEM_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
LGPL_LIBRARIES = ("glib2.0", "gtk+2.0", "pango1.0", "gdk-pixbuf", "at-spi2-core", "cairo",
                  "fribidi", "gettext", "libsigc++-2.0", "glibmm2.4", "cairomm", "pangomm",
                  "atkmm1.6", "gtkmm2.4")


def objdump(path):
    return subprocess.run(("x86_64-w64-mingw32-objdump", "-p", path), check=True,
                          capture_output=True, text=True).stdout


def imports(path):
    return re.findall(r"DLL Name: (\S+)", objdump(path))


def files(top):
    return {os.path.relpath(os.path.join(folder, name), top)
            for folder, _, names in os.walk(top) for name in names}


class Program(unittest.TestCase):
    def test_gui_subsystem_and_icon_resource(self):
        self.assertRegex(objdump(os.path.join(STAGE, EXE)), r"Subsystem\s+00000002")
        with tempfile.TemporaryDirectory() as tmp:
            res = os.path.join(tmp, "program.res")
            subprocess.run(("x86_64-w64-mingw32-windres", "-J", "coff", "-O", "res",
                            os.path.join(STAGE, EXE), res), check=True)
            with open(res, "rb") as f:
                assert_one_app_icon(self, read_res(f.read()))


class Runtime(unittest.TestCase):
    def test_exactly_the_dlls_it_needs(self):
        shipped = {n.lower(): n for n in os.listdir(os.path.join(STAGE, "bin"))
                   if n.lower().endswith(".dll")}
        system = {n.lower() for n in os.listdir(SYSTEM_DLLS)}
        needed, queue = set(), [os.path.join(STAGE, path) for path in (EXE, ENGINE, GAIL)]
        while queue:
            for name in imports(queue.pop()):
                name = name.lower()
                if name in shipped:
                    if name not in needed:
                        needed.add(name)
                        queue.append(os.path.join(STAGE, "bin", shipped[name]))
                else:
                    self.assertIn(name, system, "imported but neither shipped nor Windows'")
        self.assertEqual(set(shipped), needed, "shipped but never imported")

    def test_the_windows_theme_is_selected(self):
        with open(os.path.join(STAGE, "etc/gtk-2.0/gtkrc")) as f:
            self.assertRegex(f.read(), r'(?m)^gtk-theme-name = "MS-Windows"$')
        with open(os.path.join(STAGE, "share/themes/MS-Windows/gtk-2.0/gtkrc")) as f:
            self.assertIn('engine "wimp"', f.read())
        self.assertTrue(os.path.isfile(os.path.join(STAGE, ENGINE)))

    def test_nothing_else_ships(self):
        tops = {path.split(os.sep)[0] for path in files(STAGE)}
        self.assertEqual(tops, {"bin", "etc", "lib", "share", "licenses", "sources.txt"})
        self.assertEqual({p for p in files(STAGE) if p.startswith("bin" + os.sep)
                          and not p.endswith(".dll")}, {EXE})

    def test_licences_and_sources(self):
        with open(os.path.join(STAGE, "sources.txt")) as f:
            sources = f.read()
        licences = os.path.join(STAGE, "licenses")
        for package in LGPL_LIBRARIES:
            with self.subTest(package):
                self.assertRegex(sources, r"(?m)^%s \S+ \(Debian \S+\)$" % re.escape(package))
                texts = ""
                for name in os.listdir(os.path.join(licences, package)):
                    with open(os.path.join(licences, package, name), errors="replace") as f:
                        texts += f.read()
                self.assertRegex(texts, r"GNU (LESSER|LIBRARY) GENERAL PUBLIC LICENSE")
        for package in os.listdir(licences):
            self.assertIn(package, sources)


class Zip(unittest.TestCase):
    def test_the_zip_holds_what_was_staged(self):
        with zipfile.ZipFile(ZIP) as z:
            names = {n for n in z.namelist() if not n.endswith("/")}
        top = os.path.basename(ZIP)[:-len(".zip")] + "/"
        self.assertEqual({n[len(top):] for n in names if n.startswith(top)}, files(STAGE))
        self.assertEqual({n for n in names if not n.startswith(top)}, set())


if __name__ == "__main__":
    STAGE, ZIP = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
