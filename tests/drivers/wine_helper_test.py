"""The administrator's save helper under Wine, in the private prefix that
scripts/run-in-wine makes: given the Linux helper's cases and the
dialog's name (--for=PID.TIME) before them; killed at random moments while
it saves; and started by the dialog for a Wine run as nobody.

Usage: wine_helper_test.py STAGED_PROGRAM [TEST_NAME...]
KILL_SEED=N in the environment replays one run of the kill loop.
"""

import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dialog_driver
import save_helper_cases
from dialog_driver import CHANGED_TITLE, ERROR_TITLE, LOAD_ERROR_TITLE, TITLE, read_settings
from fixtures import NEW_BYTES, OLD_BYTES
from save_helper_cases import (
    ACCEPTED,
    CHANGED_EXIT,
    CHECKED,
    DIALOG_REFUSED,
    GOOD,
    LIVE,
    NEW,
    REFUSED,
    seen,
)
from wine_test import (
    ADMIN_FAILED,
    FILE_LINE,
    HELPER_NAME,
    PROGRAM_DATA,
    WINDOWS_SETTINGS,
    WINE,
    WineDialogTestCase,
    message_text,
    ours,
    wine,
)

HELPER = SETTINGS = IDENTITY = HOLD_FILE = SLOW_PROMPT = None
DIALOG_GONE = 3
BUSY = 16 + 7  # the exit code of "Device or resource busy"


def helper_arguments(text):
    """The helper's arguments for a text that the Linux helper would read
    on its input: CRLF-ended lines of no blanks, quotes or NULs go as one
    argument each, as the dialog sends its values; any other text whole,
    as one argument."""
    values = text.split(b"\r\n")[:-1]
    if text == b"".join(v + b"\r\n" for v in values) and all(
        v and not re.search(rb'[\s"\0]', v) for v in values
    ):
        return [v.decode() for v in values]
    return [text.decode("latin-1")]


def run_helper(*args, command=None):
    """One run of the helper (or of COMMAND, which starts it). The helper
    says nothing: words on its error output are Wine's own, which now and
    then fails to start a process at all on a loaded machine; such a run
    saved nothing and is tried again."""
    command = command or WINE + (HELPER,) + args
    for attempt in range(3):
        ran = subprocess.run(command, capture_output=True, timeout=60)
        if not ran.stderr.startswith(b"wine:"):
            break
    return ran


class HelperTestCase(unittest.TestCase):
    def assertExit(self, ran, code):
        self.assertEqual(ran.returncode, code, ran.stderr[-2000:])


class Helper(HelperTestCase):
    """The helper under Wine, given the Linux helper's cases."""

    def setUp(self):
        WineDialogTestCase.clear_folder()
        with open(SETTINGS, "wb") as f:
            f.write(OLD_BYTES)
        self.addCleanup(WineDialogTestCase.clear_folder)

    def run_helper(self, *args):
        return run_helper(*args)

    def assertLeftAsItWas(self):
        self.assertEqual(read_settings(), OLD_BYTES)
        self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def test_the_dialogs_own_values_are_saved_byte_for_byte(self):
        for text in ACCEPTED:
            with self.subTest(text=text):
                self.assertExit(self.run_helper(*helper_arguments(text)), 0)
                self.assertEqual(read_settings(), text)
                self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def test_anything_else_is_refused_and_the_file_left_as_it_was(self):
        for name, text in REFUSED.items():
            with self.subTest(name):
                if b"\0" in text:
                    self.skipTest("a Windows command line holds no NUL")
                self.assertExit(self.run_helper(*helper_arguments(text)), 2)
                self.assertLeftAsItWas()

    def test_with_the_values_read_a_file_changed_meanwhile_is_left_as_it_is(self):
        for name, (read, held, saved) in CHECKED.items():
            with self.subTest(name):
                WineDialogTestCase.clear_folder()
                if held is not None:
                    with open(SETTINGS, "wb") as f:
                        f.write(held)
                self.assertExit(
                    self.run_helper(*helper_arguments(NEW + seen(read))),
                    0 if saved else CHANGED_EXIT,
                )
                if saved:
                    self.assertEqual(read_settings(), NEW)
                elif held is None:
                    self.assertEqual(ours(), [])
                else:
                    self.assertEqual(read_settings(), held)
                    self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def test_the_command_line_is_read_as_it_is_written(self):
        # cmd starts the helper with the line as written here; the first
        # case shows that it does.
        helper = os.path.join(os.environ["WINEPREFIX"], "drive_c", HELPER_NAME)
        shutil.copy(HELPER, helper)
        self.addCleanup(os.unlink, helper)
        cases = {
            "the dialog's own": ("640 480 0 0 0 200 0", 0),
            "two spaces": ("640  480 0 0 0 230 0", 2),
            "a tab": ("640\t480 0 0 0 230 0", 2),
            "an eighth value": ("640 480 0 0 0 230 0 0", 2),
            "a sign": ("640 480 0 0 0 230 -", 2),
        }
        for name, (line, code) in cases.items():
            with self.subTest(name):
                with open(SETTINGS, "wb") as f:
                    f.write(OLD_BYTES)
                ran = run_helper(command=WINE + ("cmd", "/c", "C:\\%s %s" % (HELPER_NAME, line)))
                self.assertExit(ran, code)
                if code == 0:
                    self.assertEqual(read_settings(), line.replace(" ", "\r\n").encode() + b"\r\n")
                else:
                    self.assertLeftAsItWas()

    def test_the_reason_of_a_failed_save_is_its_exit_code(self):
        # The exit codes the dialog reads: 16 and up, in the order of the
        # helper's table (EACCES first; EISDIR sixth; read-only last).
        os.unlink(SETTINGS)
        os.mkdir(SETTINGS)
        try:
            self.assertExit(self.run_helper(*helper_arguments(ACCEPTED[0])), 16 + 5)
        finally:
            os.rmdir(SETTINGS)
        with open(SETTINGS, "wb") as f:
            f.write(OLD_BYTES)
        wine("attrib", "+r", WINDOWS_SETTINGS)
        self.assertExit(self.run_helper(*helper_arguments(ACCEPTED[0])), 16 + 10)
        os.chmod(SETTINGS, 0o644)
        self.assertLeftAsItWas()

    def identity(self):
        """A running stand-in for the dialog, and its own --for argument."""
        process = subprocess.Popen(
            WINE + (IDENTITY,),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.stdout.close)
        argument = process.stdout.readline().decode().strip()
        self.assertRegex(argument, r"^--for=[1-9][0-9]*\.[1-9][0-9]*$")
        return process, argument

    def test_the_dialogs_name_comes_in_one_form_only(self):
        process, live = self.identity()
        for name, words in DIALOG_REFUSED.items():
            with self.subTest(name):
                words = [live if w == LIVE else w for w in words]
                values = [] if words[-1] == live else GOOD
                self.assertExit(self.run_helper(*words, *[v.decode() for v in values]), 2)
                self.assertLeftAsItWas()

    def test_only_a_dialog_that_still_waits_gets_its_values_written(self):
        process, live = self.identity()
        pid, creation = live[len("--for=") :].split(".")
        someone_else = "--for=%s.%d" % (pid, int(creation) + 1)
        values = [v.decode() for v in GOOD]
        self.assertExit(self.run_helper(someone_else, *values), DIALOG_GONE)
        self.assertLeftAsItWas()
        self.assertExit(self.run_helper(live, *values), 0)
        self.assertEqual(read_settings(), save_helper_cases.lines(*GOOD))
        # The dialog left: its name is no longer anybody's.
        with open(SETTINGS, "wb") as f:
            f.write(OLD_BYTES)
        process.stdin.close()
        process.wait(timeout=30)
        self.assertExit(self.run_helper(live, *values), DIALOG_GONE)
        self.assertLeftAsItWas()


class Replacement(HelperTestCase):
    """What a save leaves where Wine's ReplaceFileW would not be one step,
    and where the settings path is a link."""

    KILLS = 200

    def setUp(self):
        WineDialogTestCase.clear_folder()
        self.addCleanup(WineDialogTestCase.clear_folder)

    @staticmethod
    def wine_temporaries():
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        return [n for n in os.listdir(drive_c) if re.fullmatch(r"(?i)rf.*\.tmp", n)]

    @staticmethod
    def start_helper(text):
        helper = subprocess.Popen(
            WINE + (HELPER,) + tuple(helper_arguments(text)),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        helper.names_before = len(os.listdir(PROGRAM_DATA))
        return helper

    @staticmethod
    def size_of(name):
        """A name's size in the settings folder, 0 once the server took it."""
        try:
            return os.path.getsize(os.path.join(PROGRAM_DATA, name))
        except FileNotFoundError:
            return 0

    @staticmethod
    def wait_for_new_file(helper):
        """The moment one more name shows in the folder, or the helper ends."""
        while len(os.listdir(PROGRAM_DATA)) <= helper.names_before and helper.poll() is None:
            pass
        return time.monotonic()

    def test_a_save_killed_at_any_moment_leaves_the_old_bytes_or_the_new(self):
        seed = int(os.environ.get("KILL_SEED", random.randrange(1 << 32)))
        rng = random.Random(seed)
        replay = "replayed with KILL_SEED=%d" % seed
        texts = [ACCEPTED[0], ACCEPTED[1]]
        with open(SETTINGS, "wb") as f:
            f.write(texts[0])
        # How long a whole save takes here, and how long from its new
        # file's appearing to its end: half the kills fall anywhere in the
        # first, half in the second, where the file is put in place.
        whole, tail = [], []
        for text in texts * 2:
            started = time.monotonic()
            helper = self.start_helper(text)
            seen = self.wait_for_new_file(helper)
            helper.wait(timeout=60)
            whole.append(time.monotonic() - started)
            tail.append(time.monotonic() - seen)
        whole, tail = max(whole), max(tail)
        self.assertEqual(read_settings(), texts[1], replay)
        outcomes = {"old": 0, "new": 0}
        empty_names = 0
        for kill in range(self.KILLS):
            old = read_settings()
            new = texts[0] if old == texts[1] else texts[1]
            helper = self.start_helper(new)
            if rng.random() < 0.5:
                time.sleep(whole * rng.random())
            else:
                self.wait_for_new_file(helper)
                time.sleep(tail * rng.random())
            helper.kill()
            helper.wait()
            self.assertTrue(
                os.path.isfile(SETTINGS), "no settings file after kill %d, %s" % (kill, replay)
            )
            self.assertIn(read_settings(), (old, new), "kill %d, %s" % (kill, replay))
            outcomes["old" if read_settings() == old else "new"] += 1
            # The system takes away the new file of a save that died: Wine's
            # server, once it has seen the process go. Wine itself makes a
            # file's name a moment before it hands out the handle that
            # marks it: a kill in that moment leaves the name, empty,
            # before a byte of ours is in it.
            deadline = time.monotonic() + 10
            while any(self.size_of(n) for n in ours()[1:]) and time.monotonic() < deadline:
                time.sleep(0.05)
            for name in ours()[1:]:
                self.assertEqual(
                    self.size_of(name), 0, "kill %d left %s, %s" % (kill, name, replay)
                )
                try:  # the server may take it meanwhile
                    os.unlink(os.path.join(PROGRAM_DATA, name))
                    empty_names += 1
                except FileNotFoundError:
                    pass
        # The kills fell before the save and after it.
        print("%s: %r, %d empty names" % (replay, outcomes, empty_names), file=sys.stderr)
        self.assertTrue(all(outcomes.values()), (outcomes, replay))
        self.assertExit(run_helper(*helper_arguments(texts[0])), 0)
        self.assertEqual(read_settings(), texts[0], replay)
        self.assertEqual(ours(), ["Mirtavelonquis.ini"], replay)
        self.assertEqual(self.wine_temporaries(), [], replay)

    def test_a_link_at_the_settings_path_is_refused(self):
        # Wine 8 shows a Unix link as the file it leads to; a link that
        # leads nowhere, as nothing at all.
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        target = os.path.join(elsewhere, "target.ini")
        not_regular_file = 16 + 11
        for name, exists in (("to a file", True), ("leading nowhere", False)):
            with self.subTest(name):
                if exists:
                    with open(target, "wb") as f:
                        f.write(OLD_BYTES)
                elif os.path.exists(target):
                    os.unlink(target)
                if os.path.lexists(SETTINGS):
                    os.unlink(SETTINGS)
                os.symlink(target, SETTINGS)
                ran = run_helper(*helper_arguments(ACCEPTED[0]))
                self.assertExit(ran, not_regular_file)
                self.assertEqual(os.readlink(SETTINGS), target)
                if exists:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), OLD_BYTES)
                else:
                    self.assertFalse(os.path.exists(target))
                self.assertEqual(ours(), ["Mirtavelonquis.ini"])


class ElevatedSave(unittest.TestCase):
    """A standard user's save of the administrator's file: Wine runs as
    nobody, in a prefix of its own, and the settings file is root's 0644
    in a folder nobody may not write, so that Wine's save is denied. The
    dialog then starts its helper, through the shell's "runas"; Wine does
    not elevate, so the helper is denied too, and says so by its exit code."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("only root runs Wine as another user")
        user = pwd.getpwnam("nobody")
        cls.top = tempfile.mkdtemp()
        os.chmod(cls.top, 0o755)
        home, prefix = os.path.join(cls.top, "home"), os.path.join(cls.top, "prefix")
        for folder in (home, prefix):
            os.mkdir(folder, 0o700)
            os.chown(folder, user.pw_uid, user.pw_gid)
        # Root's copy of the program, which nobody may run but not change.
        cls.program = os.path.join(cls.top, "stage", "bin", os.path.basename(dialog_driver.PROGRAM))
        shutil.copytree(
            os.path.dirname(os.path.dirname(dialog_driver.PROGRAM)), os.path.join(cls.top, "stage")
        )
        cls.env = {
            "PATH": os.environ["PATH"],
            "DISPLAY": os.environ["DISPLAY"],
            "HOME": home,
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": os.environ.get("WINEDLLOVERRIDES", ""),
        }
        cls.as_nobody = (
            "setpriv",
            "--reuid=%d" % user.pw_uid,
            "--regid=%d" % user.pw_gid,
            "--clear-groups",
            "--",
        )
        try:
            subprocess.run(
                cls.as_nobody + ("wineboot", "-i"),
                env=cls.env,
                check=True,
                capture_output=True,
                timeout=300,
            )
        except BaseException:
            cls.tearDownClass()
            raise
        cls.program_data = os.path.join(prefix, "drive_c", "ProgramData")
        os.chown(cls.program_data, 0, 0)
        os.chmod(cls.program_data, 0o755)
        cls.settings = os.path.join(cls.program_data, "Mirtavelonquis.ini")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(cls.as_nobody + ("wineserver", "-k"), env=cls.env, capture_output=True)
        shutil.rmtree(cls.top)

    def test_a_denied_save_asks_the_helper_and_shows_its_reason(self):
        cases = {
            # Writable by root only: Wine is denied, and so is the helper.
            "root's file": (0o644, ADMIN_FAILED + "Access denied"),
            # Nobody may write it at all: Wine's read-only attribute, which
            # no administrator overrides, so the helper is not started.
            "a read-only file": (0o444, "le fichier est en lecture seule"),
        }
        for name, (mode, reason) in cases.items():
            with self.subTest(name):
                with open(self.settings, "wb") as f:
                    f.write(OLD_BYTES)
                os.chmod(self.settings, mode)
                before = os.stat(self.settings)
                listing = sorted(os.listdir(self.program_data))
                d = dialog_driver.Dialog(
                    prefix=self.as_nobody + WINE, env=self.env, program=self.program
                )
                self.addCleanup(d.kill)
                d.click("OK")
                message = d.find_window(ERROR_TITLE)
                self.assertEqual(message_text(d, message), FILE_LINE + "Raison : " + reason)
                self.assertTrue(d.visible_windows(TITLE), "the settings window closed")
                with open(self.settings, "rb") as f:
                    self.assertEqual(f.read(), OLD_BYTES)
                after = os.stat(self.settings)
                self.assertEqual(
                    (after.st_ino, after.st_mtime_ns, after.st_mode, after.st_uid),
                    (before.st_ino, before.st_mtime_ns, before.st_mode, 0),
                )
                self.assertEqual(sorted(os.listdir(self.program_data)), listing)
                d.dismiss(ERROR_TITLE)
                d.click("Annuler")
                code, output = d.wait()
                self.assertEqual((code, output), (0, b""))

    def test_a_change_made_while_the_prompt_is_up_is_shown_not_overwritten(self):
        # The stand-in prompt in the helper's place waits, as a user would,
        # while root's editor saves the file; the helper then finds it
        # changed and writes nothing.
        stage_bin = os.path.dirname(self.program)
        helper = os.path.join(stage_bin, HELPER_NAME)
        real = os.path.join(stage_bin, "real-save.exe")
        os.rename(helper, real)
        shutil.copy(SLOW_PROMPT, helper)
        self.addCleanup(os.rename, real, helper)
        self.addCleanup(os.chown, self.program_data, 0, 0)
        write(self.settings, OLD_BYTES)
        self.addCleanup(os.chown, self.settings, 0, 0)
        os.chmod(self.settings, 0o644)
        d = dialog_driver.Dialog(prefix=self.as_nobody + WINE, env=self.env, program=self.program)
        self.addCleanup(d.kill)
        d.click("OK")
        deadline = time.monotonic() + 30
        while (
            time.monotonic() < deadline
            and subprocess.run(
                ("pgrep", "-u", "nobody", "-f", HELPER_NAME), capture_output=True
            ).returncode
            != 0
        ):
            time.sleep(0.05)
        # The prompt is up: the dialog has checked the file and asked.
        self.assertLess(time.monotonic(), deadline, "the prompt never came up")
        theirs = OLD_BYTES.replace(b"600\r\n", b"768\r\n")
        write(self.settings + ".new", theirs)
        os.chmod(self.settings + ".new", 0o644)
        os.rename(self.settings + ".new", self.settings)
        d.find_window(CHANGED_TITLE, timeout=30)
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), theirs)
        d.dismiss(CHANGED_TITLE)
        # Nobody may now write the file itself: the next "OK" saves the
        # merged values without asking.
        os.chown(self.program_data, pwd.getpwnam("nobody").pw_uid, -1)
        os.chown(self.settings, pwd.getpwnam("nobody").pw_uid, -1)
        d.click("OK")
        code, output = d.wait()
        self.assertEqual((code, output), (0, b""))
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), NEW_BYTES.replace(b"600\r\n", b"768\r\n"))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Neighbours(unittest.TestCase):
    """What other users and programs may put beside the settings file, in a
    folder every user may write in: names like a save's new file, saves of
    their own, the file held open."""

    def setUp(self):
        WineDialogTestCase.clear_folder()
        with open(SETTINGS, "wb") as f:
            f.write(OLD_BYTES)
        self.addCleanup(WineDialogTestCase.clear_folder)

    def save(self, text=ACCEPTED[0]):
        return run_helper(*helper_arguments(text)).returncode

    def test_names_like_a_saves_new_file_are_never_touched(self):
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        other = os.path.join(elsewhere, "other.ini")
        with open(other, "wb") as f:
            f.write(b"somebody else's\r\n")
        planted = {
            "a file": lambda path: write(path, b"planted\r\n"),
            "a read-only file": lambda path: (write(path, b"planted\r\n"), os.chmod(path, 0o444)),
            "a link to another file": lambda path: os.symlink(other, path),
            "a folder": os.mkdir,
        }
        paths = {}
        for index, (name, plant) in enumerate(planted.items()):
            paths[name] = SETTINGS + ".%08x" % (0xDEADBEE0 + index)
            plant(paths[name])
        self.addCleanup(os.rmdir, paths["a folder"])
        before = {name: os.lstat(path) for name, path in paths.items()}
        for text in ACCEPTED[:2]:
            self.assertEqual(self.save(text), 0)
            self.assertEqual(read_settings(), text)
        for name, path in paths.items():
            with self.subTest(name):
                after = os.lstat(path)
                self.assertEqual(
                    (after.st_ino, after.st_mode, after.st_mtime_ns),
                    (before[name].st_ino, before[name].st_mode, before[name].st_mtime_ns),
                )
        self.assertEqual(os.readlink(paths["a link to another file"]), other)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"somebody else's\r\n")
        with open(paths["a file"], "rb") as f:
            self.assertEqual(f.read(), b"planted\r\n")

    def test_a_link_above_the_file_is_followed(self):
        # An administrator's move of C:\ProgramData to another disk, a link
        # in its place (under Wine a Unix link); a link at the file's own
        # name is refused, as Replacement tells.
        moved = PROGRAM_DATA + ".moved"
        os.rename(PROGRAM_DATA, moved)
        os.symlink(moved, PROGRAM_DATA)

        def move_back():
            os.unlink(PROGRAM_DATA)
            os.rename(moved, PROGRAM_DATA)

        self.addCleanup(move_back)
        for text in ACCEPTED[:2]:
            self.assertEqual(self.save(text), 0)
            with open(os.path.join(moved, "Mirtavelonquis.ini"), "rb") as f:
                self.assertEqual(f.read(), text)
        self.assertEqual(
            sorted(n for n in os.listdir(moved) if n.startswith("Mirtavelonquis")),
            ["Mirtavelonquis.ini"],
        )

    def test_fifty_thousand_planted_names_cost_a_save_nothing(self):
        def save_time():
            times = []
            for text in ACCEPTED[:2] * 2:
                started = time.monotonic()
                self.assertEqual(self.save(text), 0)
                times.append(time.monotonic() - started)
            return sorted(times)[len(times) // 2]

        alone = save_time()
        for number in range(50000):
            path = SETTINGS + ".%08x" % number
            with open(path, "wb"):
                pass
            os.chmod(path, 0o444)
        beside = save_time()
        print("a save alone %.3f s, beside 50,000 names %.3f s" % (alone, beside), file=sys.stderr)
        # A save that listed and tried them took seconds.
        self.assertLess(beside - alone, 0.5, (alone, beside))
        self.assertEqual(len(ours()), 50001)

    def test_saves_at_the_same_time_all_succeed_and_the_file_is_never_torn(self):
        texts = ACCEPTED[:2]
        seen, stop, failures = set(), [], []

        def watch():
            while not stop:
                try:
                    with open(SETTINGS, "rb") as f:
                        seen.add(f.read())
                except FileNotFoundError:
                    seen.add(b"(missing)")

        def loop(index, codes):
            for run in range(30):
                ran = run_helper(*helper_arguments(texts[(index + run) % 2]))
                codes.append(ran.returncode)
                if ran.returncode != 0:
                    failures.append(ran.stderr[-2000:])

        watcher = threading.Thread(target=watch)
        watcher.start()
        codes = [[] for _ in range(6)]
        loops = [threading.Thread(target=loop, args=(i, codes[i])) for i in range(6)]
        for thread in loops:
            thread.start()
        for thread in loops:
            thread.join()
        stop.append(True)
        watcher.join()
        self.assertEqual([c for run in codes for c in run], [0] * 180, failures)
        self.assertLessEqual(seen, {OLD_BYTES, *texts})
        self.assertEqual(ours(), ["Mirtavelonquis.ini"])

    def hold(self, share):
        holder = subprocess.Popen(
            WINE + (HOLD_FILE, WINDOWS_SETTINGS, share),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().rstrip(), b"held")
        return holder

    @staticmethod
    def let_go(holder):
        if not holder.stdin.closed:
            holder.stdin.close()
        holder.wait(timeout=60)

    def test_a_file_another_program_holds_open_is_busy(self):
        for share in ("none", "read", "write", "delete", "all"):
            with self.subTest(share):
                holder = self.hold(share)
                try:
                    self.assertEqual(self.save(), BUSY)
                    self.assertEqual(read_settings(), OLD_BYTES)
                    self.assertEqual(ours(), ["Mirtavelonquis.ini"])
                finally:
                    self.let_go(holder)
                self.assertEqual(self.save(), 0)
                with open(SETTINGS, "wb") as f:
                    f.write(OLD_BYTES)

    def test_a_file_held_when_the_dialog_starts_is_told_as_busy(self):
        holder = self.hold("none")
        d = dialog_driver.Dialog(prefix=WINE)
        self.addCleanup(d.kill)
        self.assertEqual(
            message_text(d, d.find_window(LOAD_ERROR_TITLE)),
            FILE_LINE + "Raison : le fichier est tenu par un autre programme, ou par "
            "un enregistrement en cours depuis plus de 5 secondes\nNon lues, montrees "
            "avec leur valeur par defaut : Largeur, Hauteur, Miroir, Relatif, Scroll, "
            'Ambiance, Bouton droit\n"OK" enregistrerait ces valeurs par defaut a la '
            "place de celles du fichier.",
        )
        self.let_go(holder)
        d.dismiss(LOAD_ERROR_TITLE)
        # Readable now: values the user never saw are shown before any save.
        d.click("OK")
        d.find_window(CHANGED_TITLE)
        self.assertEqual(read_settings(), OLD_BYTES)
        d.dismiss(CHANGED_TITLE)
        d.click("OK")
        self.assertEqual(d.wait(WineDialogTestCase.END_TIMEOUT), (0, b""))
        self.assertEqual(read_settings(), NEW_BYTES)

    def test_the_dialog_tells_a_busy_file_without_asking_the_administrator(self):
        holder = self.hold("all")
        d = dialog_driver.Dialog(prefix=WINE)
        self.addCleanup(d.kill)
        d.click("OK")
        # "Permission denied" would have started the helper, whose failure
        # the message would then give.
        self.assertEqual(
            message_text(d, d.find_window(ERROR_TITLE)),
            FILE_LINE + "Raison : le fichier est tenu par un autre enregistrement "
            "ou un autre programme depuis plus de 5 secondes : rien n'a ete ecrit",
        )
        self.assertEqual(read_settings(), OLD_BYTES)
        self.let_go(holder)
        d.dismiss(ERROR_TITLE)
        d.click("OK")
        self.assertEqual(d.wait(WineDialogTestCase.END_TIMEOUT), (0, b""))
        self.assertEqual(read_settings(), NEW_BYTES)


if __name__ == "__main__":
    program = sys.argv[1]
    SETTINGS = os.path.join(PROGRAM_DATA, "Mirtavelonquis.ini")
    HELPER = os.path.join(os.path.dirname(program), HELPER_NAME)
    IDENTITY = os.environ["PROCESS_IDENTITY"]
    HOLD_FILE = os.environ["HOLD_FILE"]
    SLOW_PROMPT = os.environ["SLOW_PROMPT"]
    dialog_driver.configure(program, SETTINGS)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
