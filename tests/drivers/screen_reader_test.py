"""What a blind user hears: Debian's Orca reads the dialog, driven by keys,
on the test's own X display, with a session bus and an accessibility bus of
its own, its preferences in a folder of the test and a silent speech
server. Orca logs each utterance in its debug file, which the cases read.

Usage (on a private X display): screen_reader_test.py PROGRAM SETTINGS_FILE [TEST_NAME...]
"""

import errno
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, display

import dialog_driver
from dialog_driver import CHANGED_TITLE, ERROR_TITLE, LOAD_ERROR_TITLE, TITLE, write_settings
from fixtures import SAMPLE_BYTES

# ctest's SKIP_RETURN_CODE: another Orca of this user holds the place.
SKIP_RETURN_CODE = 77
HERE = os.path.dirname(os.path.abspath(__file__))

# An utterance as Orca's debug log has it: the text (continued on indented
# lines when it has several), then the voice it was given.
UTTERANCE = re.compile(
    r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?(?:\{[^{}]*\}|\[\{[^{}]*\}\])\n", re.S
)


def other_orcas():
    """Orca's own test for a second instance: a process named orca of this user."""
    found = subprocess.run(
        ("pgrep", "-u", str(os.getuid()), "-x", "orca"), capture_output=True, text=True
    ).stdout
    return found.split()


class Orca:
    """One screen reader for the whole run, in a folder that holds its home,
    its XDG folders, its session bus's environment and its preferences."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="screen-reader-")
        self.bus = self.orca = None
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def start(self):
        env = dict(os.environ, PYTHONPATH=HERE, LC_ALL="C.UTF-8")
        for name, variable in (
            ("home", "HOME"),
            ("config", "XDG_CONFIG_HOME"),
            ("data", "XDG_DATA_HOME"),
            ("cache", "XDG_CACHE_HOME"),
            ("runtime", "XDG_RUNTIME_DIR"),
            ("prefs", None),
        ):
            os.mkdir(self.path(name), 0o700)
            if variable:
                env[variable] = self.path(name)
        for variable in ("NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(variable, None)
        # The accessibility bus is started on this session bus, for it alone.
        self.bus = subprocess.Popen(
            ("dbus-daemon", "--session", "--nofork", "--print-address"),
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            env=env,
            text=True,
        )
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.env = env
        with open(self.path("prefs", "user-settings.conf"), "w") as f:
            json.dump(
                {
                    "general": {
                        "speechServerFactory": "silent_speech",
                        "enableBraille": False,
                        "enableSound": False,
                    },
                    "profiles": {"default": {"profile": ["Default", "default"]}},
                    "pronunciations": {},
                    "keybindings": {},
                },
                f,
            )
        # Orca runs its user's customizations: here, each line of its log
        # reaches the file at once, for the cases to read while it runs.
        with open(self.path("prefs", "orca-customizations.py"), "w") as f:
            f.write("from orca import debug\ndebug.debugFile.reconfigure(line_buffering=True)\n")
        self.log = self.path("orca.log")
        self.offset = 0
        self.orca = subprocess.Popen(
            ("orca", "--user-prefs", self.path("prefs"), "--debug-file", self.log),
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        self.wait_for("Screen reader on.", timeout=30)

    def said(self):
        """What Orca said since the last mark, an utterance an item."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                f.seek(self.offset)
                text = f.read()
        except FileNotFoundError:
            return []
        return [re.sub(r"\n +", "\n", u) for u in UTTERANCE.findall(text)]

    def mark(self):
        self.offset = os.path.getsize(self.log)

    def wait_for(self, utterance, timeout=15):
        """What was said up to the first utterance that holds that text."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.said()
            for i, u in enumerate(said):
                if utterance in u:
                    return said[: i + 1]
            if self.orca.poll() is not None:
                raise AssertionError("Orca ended: %r" % self.orca.stdout.read())
            if time.monotonic() > deadline:
                raise AssertionError("Orca did not say %r; it said %r" % (utterance, said))
            time.sleep(0.02)

    def close(self):
        started = [p for p in (self.orca, self.bus) if p is not None]
        for process in started:
            process.terminate()
        for process in started:
            try:
                process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
        shutil.rmtree(self.folder, ignore_errors=True)


class FocusNewWindows:
    """The window manager's part that matters here: each window mapped gets
    the keyboard's focus at once, and when it goes, the one before gets it back."""

    def __init__(self):
        self.display = display.Display()
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.windows = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def focus(self, window):
        # The window may be gone already, with the program.
        window.set_input_focus(X.RevertToParent, X.CurrentTime, onerror=lambda *args: True)
        self.display.flush()

    def run(self):
        while not self.stopping:
            if not self.display.pending_events():
                select.select([self.display.fileno()], [], [], 0.1)
                continue
            event = self.display.next_event()
            if event.type == X.MapNotify and not event.override:
                self.windows.append(event.window.id)
                self.focus(event.window)
            elif event.type in (X.UnmapNotify, X.DestroyNotify) and event.window.id in self.windows:
                self.windows.remove(event.window.id)
                if self.windows:
                    self.focus(self.display.create_resource_object("window", self.windows[-1]))

    def close(self):
        self.stopping = True
        self.thread.join()
        self.display.close()


class ScreenReader(unittest.TestCase):
    orca = windows = None

    @classmethod
    def setUpClass(cls):
        cls.windows = FocusNewWindows()
        try:
            cls.orca = Orca()
        except BaseException:
            cls.windows.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.orca.close()
        cls.windows.close()

    def setUp(self):
        dialog_driver.DialogTestCase.clear_folder()
        self.process = None

    def end_program(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.communicate()

    def tearDown(self):
        self.end_program()
        if os.path.isdir(dialog_driver.SETTINGS):
            os.rmdir(dialog_driver.SETTINGS)
        dialog_driver.DialogTestCase.clear_folder()

    def start(self):
        """The program as a screen reader's user has it, with Orca's buses."""
        self.end_program()
        self.orca.mark()
        env = dict(self.orca.env, GTK_MODULES="gail:atk-bridge", GNOME_ACCESSIBILITY="1")
        self.process = subprocess.Popen(
            (dialog_driver.PROGRAM,), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT
        )

    def keys(self, *names):
        dialog_driver.xdotool("key", "--delay", "30", *names)

    def say_then(self, key, utterance):
        """Presses the key, then waits for Orca to say that."""
        self.keys(key)
        return self.orca.wait_for(utterance)

    def assertEndsQuietly(self):
        out, _ = self.process.communicate(timeout=10)
        # The toolkit's accessibility module greets; nothing else may speak.
        out = out.replace(b"GTK Accessibility Module initialized\n", b"", 1)
        self.assertEqual((self.process.returncode, out), (0, b""))

    def assertMessageRead(self, said, title, text, reason):
        path = dialog_driver.SETTINGS
        self.assertIn("alert %s." % title, said)
        whole = [u for u in said if u.startswith(text)]
        self.assertEqual(len(whole), 1, said)
        self.assertTrue(
            whole[0].startswith("%s Fichier : %s\nRaison : %s" % (text, path, reason)), whole[0]
        )
        return whole[0]

    def test_the_dialog_from_its_title_to_its_buttons(self):
        write_settings(SAMPLE_BYTES)  # 800, 600, Relatif, Sombre
        self.start()
        self.orca.wait_for("Largeur")
        for control in ("Hauteur", "Miroir", "Relatif", "Scroll", "Bouton droit"):
            self.say_then("Tab", control)
        # The group's name, then the choice, on reaching the group.
        said = self.say_then("Tab", "radio button")
        self.assertEqual(said[-4:], ["tab ", "Ambiance.", "Sombre.", "selected radio button"])
        self.say_then("Right", "Claire")
        said = self.say_then("Tab", "OK push button")
        self.assertRegex(said[0], r"^%s dialog\.?$" % TITLE)
        self.assertEqual(said.count("Ambiance."), 1, "told again within the group")
        for label, value in (("Largeur", "800"), ("Hauteur", "600")):
            self.assertEqual(said.count(label + " text."), 1, said)
            self.assertEqual([u for u in said if value in u], [value + " selected."], said)
        self.keys("Escape")
        self.assertEndsQuietly()

    def test_a_failed_save_is_read_whole(self):
        os.rmdir(dialog_driver.folder())  # nothing can be saved there
        self.start()
        self.orca.wait_for("Largeur")
        for _ in range(7):
            self.keys("Tab")
        self.orca.wait_for("OK push button")
        self.orca.mark()
        said = self.say_then("Return", "Fermer push button")
        self.assertMessageRead(
            said,
            ERROR_TITLE,
            "Les reglages n'ont pas pu etre enregistres.",
            os.strerror(errno.ENOENT),
        )
        # Closed, the message gives the focus back to "OK".
        self.orca.mark()
        self.say_then("Return", "OK push button")
        self.keys("Escape")
        self.assertEndsQuietly()

    def test_a_file_changed_meanwhile_is_read_whole_with_the_differences(self):
        write_settings(SAMPLE_BYTES)
        self.start()
        self.orca.wait_for("Largeur")
        self.keys("ctrl+a", "BackSpace")
        self.keys("9")
        with open(dialog_driver.SETTINGS, "wb") as f:
            f.write(SAMPLE_BYTES.replace(b"800", b"1024", 1))
        for _ in range(7):
            self.keys("Tab")
        self.orca.wait_for("OK push button")
        self.orca.mark()
        said = self.say_then("Return", "Fermer push button")
        self.assertIn("alert %s." % CHANGED_TITLE, said)
        text = "Le fichier a ete modifie par un autre programme depuis l'ouverture de la fenetre."
        whole = [u for u in said if u.startswith(text)]
        self.assertEqual(len(whole), 1, said)
        self.assertIn("\nLargeur : 9 (fichier : 1024)\n", whole[0])
        self.orca.mark()
        self.say_then("Return", "OK push button")
        self.keys("Escape")
        self.assertEndsQuietly()

    def test_the_start_up_message_is_read_whole_every_time(self):
        os.mkdir(dialog_driver.SETTINGS)  # a folder: it cannot be read
        for start in range(10):
            with self.subTest(start=start):
                self.start()
                said = self.orca.wait_for("Fermer push button")
                whole = self.assertMessageRead(
                    said,
                    LOAD_ERROR_TITLE,
                    "Les reglages n'ont pas pu etre lus.",
                    os.strerror(errno.EISDIR),
                )
                self.assertTrue(
                    whole.endswith(
                        "\nNon lues, montrees avec leur valeur par defaut : "
                        "Largeur, Hauteur, Miroir, Relatif, Scroll, "
                        'Ambiance, Bouton droit\n"OK" enregistrerait ces '
                        "valeurs par defaut a la place de celles du "
                        "fichier."
                    ),
                    whole,
                )
                # Closed, the message gives the focus back to the window.
                self.orca.mark()
                self.say_then("Return", "Largeur")
                self.keys("Escape")
                self.assertEndsQuietly()


def main():
    dialog_driver.configure(*sys.argv[1:3])
    # Orca refuses to start beside another Orca of the same user: a run of
    # this test elsewhere is waited for, a desktop's own Orca is left alone.
    deadline = time.monotonic() + 120
    while other_orcas() and time.monotonic() < deadline:
        time.sleep(1)
    if other_orcas():
        print("skipped: another Orca runs for this user", file=sys.stderr)
        sys.exit(SKIP_RETURN_CODE)
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
