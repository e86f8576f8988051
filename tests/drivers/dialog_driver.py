"""Drives the built dialog on the X display it is given (a private Xvfb)
as a user would, with xdotool's pointer and keys."""

import os
import pwd
import subprocess
import tempfile
import time
import unittest

from Xlib import X, display, protocol

import accounts

PROGRAM = SETTINGS = None
TITLE = "Reglage de Mirtavelonquis"
ERROR_TITLE = "Enregistrement impossible"
LOAD_ERROR_TITLE = "Lecture impossible"
CHANGED_TITLE = "Fichier modifie"


def configure(program, settings):
    global PROGRAM, SETTINGS
    PROGRAM, SETTINGS = program, settings


def folder():
    return os.path.dirname(SETTINGS)


# Root, but without the capabilities that override permission bits.
ROOT_WITHOUT_CAPABILITIES = ("setpriv", "--bounding-set=-all", "--inh-caps=-all", "--")


_homes = None


def as_another_user():
    """A prefix that runs the program without root's right to read or write
    any file: as nobody, with a home of its own as a real user has, or,
    where nobody cannot reach the build tree, as root without its
    capabilities. Nothing for anybody but root."""
    global _homes
    if os.geteuid() != 0:
        return ()
    nobody = pwd.getpwnam("nobody")
    prefix = (
        "setpriv",
        "--reuid=%d" % nobody.pw_uid,
        "--regid=%d" % nobody.pw_gid,
        "--clear-groups",
        "--",
    )
    if subprocess.run(prefix + ("test", "-x", PROGRAM)).returncode != 0:
        return ROOT_WITHOUT_CAPABILITIES
    if _homes is None:
        _homes = tempfile.TemporaryDirectory()
        os.chmod(_homes.name, 0o755)
    home = accounts.user_home_environment("nobody", _homes.name)
    return prefix + ("env",) + tuple("%s=%s" % item for item in sorted(home.items()))


def release_pointer():
    """Lets go of the button; the press may have ended the program already."""
    subprocess.run(("xdotool", "mouseup", "1"), capture_output=True)


def xdotool(*args):
    return subprocess.run(
        ("xdotool",) + args, check=True, capture_output=True, text=True, timeout=30
    ).stdout


class Dialog:
    """One run of the program, with its window found on the display."""

    def __init__(self, *args, env=None, prefix=(), program=None):
        self.process = subprocess.Popen(
            tuple(prefix) + (program or PROGRAM,) + args,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.window = self.find_window(TITLE)
        self.focus(self.window)
        geometry = xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=") for line in geometry.split())
        self.width, self.height = int(values["WIDTH"]), int(values["HEIGHT"])

    def move_beside(self, other):
        """Puts the window right of other's, so that neither hides the other."""
        x = int(
            dict(
                line.split("=")
                for line in xdotool("getwindowgeometry", "--shell", other.window).split()
            )["X"]
        )
        xdotool("windowmove", "--sync", self.window, str(x + other.width + 20), "0")

    def visible_windows(self, name):
        return subprocess.run(
            (
                "xdotool",
                "search",
                "--all",
                "--onlyvisible",
                "--pid",
                str(self.process.pid),
                "--name",
                "^%s$" % name,
            ),
            capture_output=True,
            text=True,
        ).stdout.split()

    def find_window(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.visible_windows(name)
            if found:
                return found[0]
            if self.process.poll() is not None:
                out, err = self.process.communicate()
                raise AssertionError(
                    "the program ended (%d) before showing %r: %r"
                    % (self.process.returncode, name, out + err)
                )
            time.sleep(0.05)
        raise AssertionError("no window %r appeared" % name)

    def focus(self, window):
        xdotool("windowfocus", "--sync", window)

    def dismiss(self, title):
        """Closes the message of that title with Return, back to the window."""
        self.focus(self.find_window(title))
        self.keys("Return")
        deadline = time.monotonic() + 5
        while self.visible_windows(title) and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.visible_windows(title):
            raise AssertionError("the message %r stayed up" % title)
        self.focus(self.window)

    # The push buttons' places follow from their fixed size requests and
    # padding, whatever the fonts: the row under the 100-pixel control row.
    def button_point(self, which):
        x = {"OK": 20 + 50, "Annuler": 20 + 100 + 20 + 20 + 50}[which]
        return x, self.height - 2 - 15

    def press_pointer(self, which):
        x, y = self.button_point(which)
        xdotool("mousemove", "--window", self.window, str(x), str(y))
        xdotool("mousedown", "1")

    def click(self, which):
        self.press_pointer(which)
        release_pointer()

    def keys(self, *names):
        xdotool("key", "--delay", "30", *names)

    def type(self, text):
        xdotool("type", "--delay", "30", "--", text)

    def close_from_frame(self):
        """What a window manager sends when the frame's close box is used."""
        d = display.Display()
        window = d.create_resource_object("window", int(self.window))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])
        )
        window.send_event(event, event_mask=X.NoEventMask)
        d.sync()  # a round trip: the server has sent the event on
        d.close()

    def wait(self, timeout=10):
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            release_pointer()
        return self.process.returncode, out + err

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        release_pointer()


def read_settings():
    with open(SETTINGS, "rb") as f:
        return f.read()


def write_settings(data):
    with open(SETTINGS, "wb") as f:
        f.write(data)


class DialogTestCase(unittest.TestCase):
    """Each test starts with the settings folder present and empty."""

    # How long a program that has been told to end may take to be gone.
    END_TIMEOUT = 10

    def setUp(self):
        self.clear_folder()
        self.dialogs = []

    def tearDown(self):
        for d in self.dialogs:
            d.kill()
        self.clear_folder()

    @staticmethod
    def clear_folder():
        os.makedirs(folder(), exist_ok=True)
        os.chmod(folder(), 0o755)
        for name in os.listdir(folder()):
            os.unlink(os.path.join(folder(), name))

    def start(self, *args, beside=False, **kwargs):
        # A dialog left by a failed case must not take the next case's keys;
        # a second one beside the first is asked for.
        if not beside:
            for old in self.dialogs:
                old.kill()
        d = Dialog(*args, **kwargs)
        self.dialogs.append(d)
        return d

    def assertEndsQuietly(self, dialog):
        code, output = dialog.wait(self.END_TIMEOUT)
        self.assertEqual(code, 0)
        self.assertEqual(output, b"", "the program printed something")
