"""The polkit sandbox itself: real pkexec decided by real polkitd under the
test's rule, and nothing of it seen by the machine or left behind.

Usage: polkit_sandbox_test.py [unittest arguments]
"""

import contextlib
import hashlib
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import polkit_action
import polkit_sandbox
from polkit_sandbox import BIN_DIR, SANDBOX_DIR, Sandbox

HERE = os.path.dirname(os.path.abspath(__file__))
ACTION_ID = "org.example.sandboxcheck"
SCRIPT = BIN_DIR + "/sandbox-check"
MARKER = SANDBOX_DIR + "/marker"
ACTION = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="%s">
    <description>Sandbox check</description>
    <message>Checking the polkit sandbox</message>
    <defaults>
      <allow_any>%s</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin_keep</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">%s</annotate>
  </action>
</policyconfig>
"""


def action(allow_any="auth_admin"):
    return {ACTION_ID + ".policy": ACTION % (ACTION_ID, allow_any, SCRIPT)}


def rule(result):
    return """polkit.addRule(function(action, subject) {
    if (action.id == "%s" && subject.user == "nobody")
        return polkit.Result.%s;
});
""" % (
        ACTION_ID,
        result,
    )


def install_script():
    """The program pkexec runs: it leaves a marker that says who ran it,
    in a folder only root may write."""
    with open(SCRIPT, "w") as f:
        f.write("#!/bin/sh\nid > %s\n" % MARKER)
    os.chmod(SCRIPT, 0o755)


def tree_state(top):
    """Every entry under top with its owner, mode and content."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = ""
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            state[path] = (info.st_mode, info.st_uid, info.st_gid, content)
    return state


def our_mounts():
    """The mounts of this process's namespace on the places the sandbox
    mounts over, or made by it."""
    places = (polkit_sandbox.SCRATCH_MOUNT, "/run", "/etc/polkit-1", "/usr/share/polkit-1")
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point, source = fields[4], fields[fields.index("-") + 2]
            if source == "polkit-sandbox" or any(
                point == p or point.startswith(p + "/") for p in places
            ):
                found.append(line)
    return found


def in_namespace(namespace):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.stat("/proc/%s/ns/mnt" % pid).st_ino == namespace:
                found.append(int(pid))
        except OSError:
            pass
    return found


class SandboxCase(unittest.TestCase):
    def setUp(self):
        polkit_sandbox.skip_unless_available()

    @contextlib.contextmanager
    def sandbox(self, **options):
        """A sandbox, after which the machine must be as before it."""
        mounts = our_mounts()
        polkit = {top: tree_state(top) for top in ("/etc/polkit-1", "/usr/share/polkit-1")}
        box = Sandbox(**options)
        with box:
            self.assertNotEqual(our_mounts(), mounts)
            # Held so that its number is not given to another namespace.
            namespace = os.open("/proc/self/ns/mnt", os.O_RDONLY)
            yield box
        try:
            self.assertEqual(our_mounts(), mounts)
            for top, state in polkit.items():
                self.assertEqual(tree_state(top), state, top)
            self.assertEqual(box.killed, [], "processes had to be killed")
            self.assertEqual(in_namespace(os.fstat(namespace).st_ino), [])
        finally:
            os.close(namespace)


class PkexecUnderRules(SandboxCase):
    def test_the_rule_decides(self):
        # With no authentication agent and no terminal, AUTH_ADMIN cannot
        # be obtained: pkexec says not authorised, as it does for NO.
        for result, status in (("YES", 0), ("NO", 127), ("AUTH_ADMIN", 127)):
            with self.subTest(result=result), self.sandbox(
                rules=rule(result), actions=action()
            ) as box:
                install_script()
                ran = box.run(("pkexec", SCRIPT), user="nobody")
                self.assertEqual(ran.returncode, status, ran.stderr)
                if status == 0:
                    self.assertEqual(os.stat(MARKER).st_uid, 0)
                    with open(MARKER) as f:
                        self.assertTrue(f.read().startswith("uid=0(root) gid=0(root)"))
                else:
                    self.assertFalse(os.path.exists(MARKER))

    def test_without_a_rule_the_action_defaults_decide(self):
        # The subject has no session, so allow_any applies.
        for allow_any, status in (("yes", 0), ("no", 127)):
            with self.subTest(allow_any=allow_any), self.sandbox(actions=action(allow_any)) as box:
                install_script()
                self.assertEqual(box.run(("pkexec", SCRIPT), user="nobody").returncode, status)
                self.assertEqual(os.path.exists(MARKER), status == 0)

    def test_failed_password_at_the_text_agent_is_127_not_126(self):
        # pkttyagent cannot dismiss: a wrong password, like its end, is a
        # failed authentication. Only a graphical agent's "Cancel" gives 126.
        script = (
            "W=%s; mkfifo $W/ready\n"
            "pkttyagent --process $$ --notify-fd 3 3>$W/ready & agent=$!\n"
            "cat $W/ready\n"
            'pkexec %s; echo "pkexec=$?"; kill $agent; wait\n' % (polkit_sandbox.WORK_DIR, SCRIPT)
        )
        with self.sandbox(rules=rule("AUTH_ADMIN"), actions=action()) as box:
            install_script()
            pid, terminal = pty.fork()
            if pid == 0:
                try:
                    os.chdir(polkit_sandbox.WORK_DIR)
                    os.execvpe(
                        "setpriv",
                        polkit_sandbox.user_prefix("nobody") + ("sh", "-c", script),
                        box.environment("nobody"),
                    )
                finally:
                    os._exit(1)
            seen, answered = b"", False
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if not select.select((terminal,), (), (), 1)[0]:
                    continue
                try:
                    data = os.read(terminal, 1024)
                except OSError:
                    break
                if not data:
                    break
                seen += data
                if not answered and seen.endswith(b"Password: "):
                    # Typed before the agent turns echo off, the line
                    # would be flushed away with the change.
                    while (
                        termios.tcgetattr(terminal)[3] & termios.ECHO
                        and time.monotonic() < deadline
                    ):
                        time.sleep(0.01)
                    os.write(terminal, b"not the password %d\n" % os.getpid())
                    answered = True
            os.close(terminal)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
            self.assertTrue(answered, seen)
            self.assertIn(b"pkexec=127", seen)
            self.assertFalse(os.path.exists(MARKER))


class Isolation(SandboxCase):
    def test_machine_sees_nothing_of_the_sandbox(self):
        with self.sandbox(actions=action()) as box:
            inside = box.run(
                (
                    "ls",
                    "/usr/share/polkit-1/actions",
                    "/etc/polkit-1/rules.d",
                    polkit_sandbox.SCRATCH_MOUNT,
                ),
                text=True,
            ).stdout
            outside = box.run_on_host(
                (
                    "ls",
                    "-a",
                    "/usr/share/polkit-1/actions",
                    "/etc/polkit-1/rules.d",
                    polkit_sandbox.SCRATCH_MOUNT,
                ),
                text=True,
            ).stdout
            self.assertIn(ACTION_ID + ".policy", inside)
            self.assertIn("50-test.rules", inside)
            self.assertIn(os.path.basename(SANDBOX_DIR), inside)
            for name in (ACTION_ID, "50-test.rules", os.path.basename(SANDBOX_DIR)):
                self.assertNotIn(name, outside)

    def test_run_keeps_what_the_machine_has_there(self):
        listing = (
            "find",
            "/run",
            "-mindepth",
            "1",
            "-maxdepth",
            "3",
            "-path",
            "/run/dbus",
            "-prune",
            "-o",
            "-printf",
            "%y %m %u %s %p %l\\n",
        )
        with self.sandbox() as box:
            inside = box.run(listing, text=True).stdout
            outside = box.run_on_host(listing, text=True).stdout
        self.assertIn(" /run/", outside)
        self.assertEqual(sorted(inside.splitlines()), sorted(outside.splitlines()))

    def test_sandbox_on_a_machine(self):
        # Run again with the machine as each case has it: no /run/dbus to
        # mount over, a system bus of its own that must never be talked
        # to, a terminal that pkexec must not prompt on.
        for case in ("no-run-dbus", "system-bus", "terminal"):
            with self.subTest(case=case):
                ran = subprocess.run(
                    (
                        "unshare",
                        "-m",
                        "--propagation",
                        "private",
                        sys.executable,
                        os.path.abspath(__file__),
                        "--as-machine",
                        case,
                        "PkexecUnderRules.test_the_rule_decides",
                        "Isolation.test_run_keeps_what_the_machine_has_there",
                    ),
                    capture_output=True,
                    text=True,
                    timeout=120,
                )
                self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                self.assertRegex(ran.stdout + ran.stderr, r"\nOK\n")

    def test_killed_test_leaves_nothing(self):
        code = (
            "import os, sys, time\n"
            "sys.path.insert(0, %r)\n"
            "import polkit_sandbox\n"
            "with polkit_sandbox.Sandbox() as box:\n"
            "    box.popen(('sleep', '60'), user='nobody')\n"
            "    print(box.namespace, flush=True)\n"
            "    time.sleep(60)\n" % HERE
        )
        with subprocess.Popen(
            (sys.executable, "-c", code), stdout=subprocess.PIPE, text=True
        ) as child:
            namespace = int(child.stdout.readline())
            held = os.open("/proc/%d/ns/mnt" % child.pid, os.O_RDONLY)
            self.assertEqual(os.fstat(held).st_ino, namespace)
            self.assertGreaterEqual(len(in_namespace(namespace)), 4)  # with the bus, polkitd, sleep
            child.kill()
        try:
            deadline = time.monotonic() + 5
            while in_namespace(namespace) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(in_namespace(namespace), [])
        finally:
            os.close(held)


class Refusals(SandboxCase):
    def test_skipped_with_the_reason(self):
        # Where the sandbox cannot be made, this very suite skips what
        # needs it and ctest hears so; copied where nobody can read it,
        # since the source may be in a folder of root's.
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            for name in (
                "polkit_sandbox.py",
                "polkit_sandbox_test.py",
                "polkit_action.py",
                "mount_namespace.py",
                "accounts.py",
            ):
                shutil.copy(os.path.join(HERE, name), folder)
            for prefix, reason in (
                (polkit_sandbox.user_prefix("nobody"), "needs root"),
                (
                    ("setpriv", "--bounding-set=-sys_admin", "--"),
                    "no private mount namespace: unshare: Operation not permitted",
                ),
                (("setpriv", "--no-new-privs", "--"), "no_new_privs"),
            ):
                with self.subTest(reason=reason):
                    ran = subprocess.run(
                        prefix + (sys.executable, os.path.join(folder, "polkit_sandbox_test.py")),
                        cwd="/",
                        capture_output=True,
                        text=True,
                        timeout=60,
                    )
                    self.assertEqual(ran.returncode, polkit_sandbox.SKIP_RETURN_CODE, ran.stderr)
                    self.assertIn("skipped '%s: " % polkit_sandbox.SKIP_MESSAGE, ran.stderr)
                    self.assertIn(reason, ran.stderr)
                    self.assertIn(
                        "test_validation (__main__.ActionFiles.test_validation) ... ok", ran.stderr
                    )


class ActionFiles(unittest.TestCase):
    def test_validation(self):
        good = action()[ACTION_ID + ".policy"]
        cases = (
            (good, True),
            (
                good.replace("<allow_any>auth_admin</allow_any>", "<allow_any>maybe</allow_any>"),
                False,
            ),
            (re.sub(r"(?s)<defaults>.*</defaults>", "", good), False),
            (good.replace('id="%s"' % ACTION_ID, ""), False),
            (good.replace("</policyconfig>", ""), False),
        )
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "check.policy")
            for text, valid in cases:
                with self.subTest(text=text):
                    with open(path, "w") as f:
                        f.write(text)
                    if valid:
                        polkit_action.validate_action_file(path)
                    else:
                        self.assertRaises(AssertionError, polkit_action.validate_action_file, path)


def as_machine(case, tests):
    """Runs tests in a mount namespace made to look like a machine in the
    given case; called as root under `unshare -m --propagation private`."""
    if case == "no-run-dbus":
        # A /run of other programs' files, folders, links and mounts.
        subprocess.run(
            ("mount", "-t", "tmpfs", "-o", "mode=0755", "machine-run", "/run"), check=True
        )
        os.mkdir("/run/lock", 0o1777)
        subprocess.run(
            ("mount", "-t", "tmpfs", "-o", "mode=1777", "machine-lock", "/run/lock"), check=True
        )
        for path, text in (("/run/utmp", "machine"), ("/run/lock/held", "by the machine")):
            with open(path, "w") as f:
                f.write(text)
        os.symlink("/dev/shm", "/run/shm")
        return unittest.main(argv=[sys.argv[0]] + tests, exit=False).result.wasSuccessful()
    if case == "terminal":
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(sys.executable, (sys.executable, os.path.abspath(__file__)) + tuple(tests))
        output = b""
        while select.select((terminal,), (), (), 60)[0]:
            try:
                data = os.read(terminal, 4096)
            except OSError:
                break
            if not data:
                break
            output += data
        os.close(terminal)
        _, status = os.waitpid(pid, 0)
        sys.stdout.write(output.decode(errors="replace").replace("\r\n", "\n"))
        return os.waitstatus_to_exitcode(status) == 0
    # The machine's own system bus, watched for anything sent to it.
    subprocess.run(
        ("mount", "-t", "tmpfs", "-o", "mode=0755", "machine-bus", "/run/dbus"), check=True
    )
    bus = subprocess.Popen(
        ("dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address=1"),
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    bus.stdout.readline()
    monitor = subprocess.Popen(
        ("dbus-monitor", "--system"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
    )
    try:
        while "NameAcquired" not in monitor.stdout.readline():
            pass
        passed = unittest.main(argv=[sys.argv[0]] + tests, exit=False).result.wasSuccessful()
        # What the watch would see had the sandbox used this bus.
        subprocess.run(
            (
                "dbus-send",
                "--system",
                "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner",
                "string:" + polkit_sandbox.POLKIT_NAME,
            ),
            check=True,
        )
        time.sleep(0.2)
    finally:
        monitor.terminate()
        seen = monitor.communicate()[0]
        bus.terminate()
        bus.wait()
    sent = seen.count(polkit_sandbox.POLKIT_NAME)
    if sent != 1:
        print("the machine's bus saw polkit %d times, not only the check:\n%s" % (sent, seen))
    return passed and sent == 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["--as-machine"]:
        sys.exit(0 if as_machine(sys.argv[2], sys.argv[3:]) else 1)
    polkit_sandbox.main()
