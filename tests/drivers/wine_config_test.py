"""The Windows program under Wine, in the private prefix that
scripts/run-in-wine makes (WINEPREFIX), with toolkit configuration planted
where any user may write: C:\\ProgramData\\gtk-2.0\\gtkrc naming a GTK
module and a theme engine, DLLs in C:\\ProgramData that leave a mark when
loaded. The dialog works and loads neither; given the same file through the
user's own GTK2_RC_FILES, GTK loads both. Then every file the dialog looks
up, in Wine's file trace, is in the install folder, Windows' or the
user's own.

Usage: wine_config_test.py STAGED_PROGRAM PLANTED_DLL [TEST_NAME...]
"""

import os
import shutil
import sys
import tempfile
import unittest

import dialog_driver
import wine_test
from dialog_driver import LOAD_ERROR_TITLE, write_settings
from fixtures import OLD_BYTES

PROGRAM_DATA = wine_test.PROGRAM_DATA
PLANTED_DLL = None
PLANTED_RC = "C:\\ProgramData\\gtk-2.0\\gtkrc"
DLLS = ("planted-module.dll", "planted-engine.dll")
# rc strings take backslashes doubled.
GTKRC = r"""gtk-modules = "C:\\ProgramData\\planted-module.dll"
style "planted" {
  engine "C:\\ProgramData\\planted-engine.dll" {}
}
class "GtkWidget" style "planted"
"""


def marks():
    return {name for name in DLLS if os.path.exists(os.path.join(PROGRAM_DATA, name + ".loaded"))}


def windows_path(path):
    """A host path as the program sees it, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class PlantedConfiguration(wine_test.WineDialogTestCase):
    maxDiff = None

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(PROGRAM_DATA, "gtk-2.0"))
        with open(os.path.join(PROGRAM_DATA, "gtk-2.0", "gtkrc"), "w") as f:
            f.write(GTKRC)
        for name in DLLS:
            shutil.copy(PLANTED_DLL, os.path.join(PROGRAM_DATA, name))
        self.addCleanup(self.remove_planted)

    @staticmethod
    def remove_planted():
        shutil.rmtree(os.path.join(PROGRAM_DATA, "gtk-2.0"))
        for name in DLLS:
            for path in (name, name + ".loaded"):
                if os.path.exists(os.path.join(PROGRAM_DATA, path)):
                    os.unlink(os.path.join(PROGRAM_DATA, path))

    def test_only_the_users_own_rc_files_load_what_they_name(self):
        cases = {
            # GTK's default list holds the planted file.
            "GTK's default rc files": ({}, set()),
            # The user's choice stays, and shows that the plant would load.
            "the user's GTK2_RC_FILES": ({"GTK2_RC_FILES": PLANTED_RC}, set(DLLS)),
        }
        for name, (environment, loaded) in cases.items():
            with self.subTest(name):
                for path in (n + ".loaded" for n in marks()):
                    os.unlink(os.path.join(PROGRAM_DATA, path))
                d = self.start(env=dict(os.environ, **environment))
                self.assertEqual(d.visible_windows(dialog_driver.TITLE), [d.window])
                d.keys("Escape")
                code, output = d.wait(self.END_TIMEOUT)
                self.assertEqual(marks(), loaded)
                self.assertEqual(code, 0)
                # Where it loads, GTK tells of the engine without its entry points.
                if not loaded:
                    self.assertEqual(output, b"", "the program printed something")

    def test_files_looked_up_are_the_install_folders_windows_or_the_users(self):
        # Too long a file brings up the message, and with it the icons.
        write_settings(b"\r\n" * (1 << 20) + OLD_BYTES)
        users = set(os.listdir(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")))
        own_users = users - {"Public"}
        self.assertEqual(len(own_users), 1, users)
        allowed_folders = (
            windows_path(os.path.dirname(os.path.dirname(dialog_driver.PROGRAM))) + "\\",
            "C:\\windows\\",
            "C:\\users\\%s\\" % own_users.pop(),
            # Wine's own fonts, which its GDI reads.
            "Z:\\usr\\share\\fonts\\",
            "Z:\\usr\\share\\wine\\",
        )
        # The folders themselves, not what is in them: the drive's root,
        # the settings file's folder, and the current one, where Wine
        # starts the program.
        allowed_files = (
            "C:\\",
            "C:\\ProgramData",
            "C:\\ProgramData\\Mirtavelonquis.ini",
            windows_path(os.getcwd()) + "\\",
        )
        with tempfile.NamedTemporaryFile(prefix="wine-trace-") as trace:
            # Wine's trace goes to standard error, too much for a pipe.
            traced = ("sh", "-c", 'WINEDEBUG=+file exec wine "$@" 2>"$0"', trace.name)
            d = self.start(prefix=traced)
            d.dismiss(LOAD_ERROR_TITLE)
            d.keys("Escape")
            code, output = d.wait(self.END_TIMEOUT)
            self.assertEqual((code, output), (0, b""))
            looked_up = set()
            marker = b'RtlDosPathNameToNtPathName_U_WithStatus (L"'
            with open(trace.name, "rb") as f:
                for line in f:
                    start = line.find(marker)
                    if start >= 0:
                        start += len(marker)
                        name = line[start : line.index(b'"', start)].decode("utf-8", "replace")
                        looked_up.add(name.replace("\\\\", "\\").replace("/", "\\"))
        self.assertIn(
            "C:\\ProgramData\\Mirtavelonquis.ini".lower(),
            {p.lower() for p in looked_up},
            "the trace shows not even the settings file",
        )

        # Names that are no file anybody could make: Wine's own pipes, and
        # the message catalogue's compiled-in folder "<none>", which a
        # toolkit thread may look in before the program names its own (no
        # Windows name holds < or >). Names relative to the current folder
        # are in it.
        def never_a_file(p):
            return p.startswith("\\\\.\\pipe\\") or "<" in p or ">" in p

        allowed_folders += (".\\",)
        strays = sorted(
            p
            for p in looked_up
            if p.lower() not in {a.lower() for a in allowed_files}
            and not p.lower().startswith(tuple(a.lower() for a in allowed_folders))
            and not never_a_file(p)
        )
        self.assertEqual(strays, [])


if __name__ == "__main__":
    program, PLANTED_DLL = sys.argv[1:3]
    dialog_driver.configure(program, os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini"))
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
