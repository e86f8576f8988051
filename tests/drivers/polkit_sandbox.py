"""Real polkit and pkexec for tests, in a private mount namespace.

    with polkit_sandbox.Sandbox(rules=JS, actions=[policy_file]) as box:
        box.install(built_helper, polkit_sandbox.HELPER_PATH)
        result = box.run(("pkexec", polkit_sandbox.HELPER_PATH), user="nobody",
                         input=b"...")

Inside the block this process and everything it starts see their own
/run/dbus with a system bus of their own, polkitd on it, polkit's rules and
actions folders holding only what the test gave, and a world-reachable
scratch folder (SANDBOX_DIR) on a tmpfs. Leaving the block ends every
process of the namespace and leaves it; none of its mounts were ever seen
outside. Without root, or where namespaces or mounts are not permitted,
entering raises unittest.SkipTest with the reason; run the tests through
main() so that ctest hears of it.

`polkit_sandbox.py --cmake` prints the fixed paths as CMake set() commands.
"""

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

import mount_namespace
from accounts import user_home_environment, user_ids, user_prefix

# The scratch folder exists only inside the namespace, on a tmpfs mounted
# over /srv, so programs built with these paths compiled in can be run as
# an unprivileged user even when the build tree is not reachable for them.
SCRATCH_MOUNT = "/srv"
SANDBOX_DIR = SCRATCH_MOUNT + "/mirtavelonquis-reglage"
SETTINGS_DIR = SANDBOX_DIR + "/etc"  # root's, 0755
SETTINGS_PATH = SETTINGS_DIR + "/Mirtavelonquis.ini"
BIN_DIR = SANDBOX_DIR + "/bin"  # root's, 0755
HELPER_PATH = SANDBOX_DIR + "/libexec/mirtavelonquis-reglage-save"
WORK_DIR = SANDBOX_DIR + "/tmp"  # 1777, for anyone

# The start of every skip's reason; main() exits with SKIP_RETURN_CODE
# when such skips were the only shortfall, for ctest's SKIP_RETURN_CODE.
SKIP_MESSAGE = "polkit sandbox unavailable"
SKIP_RETURN_CODE = 77

CMAKE_VALUES = {
    "POLKIT_SANDBOX_DIR": SANDBOX_DIR,
    "POLKIT_SANDBOX_SETTINGS_PATH": SETTINGS_PATH,
    "POLKIT_SANDBOX_HELPER_PATH": HELPER_PATH,
    "POLKIT_SANDBOX_BIN_DIR": BIN_DIR,
    "POLKIT_SANDBOX_SKIP_RETURN_CODE": SKIP_RETURN_CODE,
}

RULES_DIRS = ("/etc/polkit-1/rules.d", "/usr/share/polkit-1/rules.d")
# Empty inside, as on a new machine whose image ships no font caches.
FONT_CACHE_DIR = "/var/cache/fontconfig"
ACTIONS_DIR = "/usr/share/polkit-1/actions"
BUS_DIR = "/run/dbus"
BUS_ADDRESS = "unix:path=/run/dbus/system_bus_socket"
POLKITD = "/usr/lib/polkit-1/polkitd"
PKEXEC = "/usr/bin/pkexec"
POLKIT_NAME = "org.freedesktop.PolicyKit1"
PROGRAMS = ("dbus-daemon", "dbus-send", "setpriv", POLKITD, PKEXEC)


def _skip(reason):
    raise unittest.SkipTest("%s: %s" % (SKIP_MESSAGE, reason))


def unsupported_reason():
    """Why no sandbox can be made here, or None."""
    if os.geteuid() != 0:
        return "a private mount namespace needs root (run the tests as root)"
    with open("/proc/self/status") as f:
        no_new_privs = "NoNewPrivs:\t1" in f.read()
    if no_new_privs:
        return "no_new_privs is set, so setuid pkexec cannot gain root"
    if os.path.exists(PKEXEC):
        info = os.stat(PKEXEC)
        if info.st_uid != 0 or not info.st_mode & 0o4000:
            return "%s is not setuid root" % PKEXEC
        if os.statvfs(PKEXEC).f_flag & mount_namespace.ST_NOSUID:
            return "%s lies on a nosuid mount" % PKEXEC
    return mount_namespace.refusal(SCRATCH_MOUNT)


def skip_unless_available():
    """Raises unittest.SkipTest, with the reason, where no sandbox can be
    made; for setUp of tests that need one."""
    reason = unsupported_reason()
    if reason:
        _skip(reason)


class Sandbox:
    """A private mount namespace with its own system bus and polkitd.

    rules: the JavaScript of the only polkit rule, or a mapping of rule file
    names to their text. actions: paths of action files to copy in, or a
    mapping of file names to their text. Must be entered from a process
    with a single thread (setns back out of the namespace needs that).
    After closing, killed names what was still running in the namespace
    once the daemons had ended, and daemon_log() what they said.
    """

    def __init__(self, rules="", actions=(), timeout=10):
        self.rules = {"50-test.rules": rules} if isinstance(rules, str) else dict(rules)
        if isinstance(actions, dict):
            self.actions = dict(actions)
        else:
            self.actions = {}
            for path in actions:
                with open(path, "rb") as f:
                    self.actions[os.path.basename(path)] = f.read()
        self.timeout = timeout
        self.log = tempfile.TemporaryFile()
        self.mounts, self.children = [], []
        self.daemons = {}
        self.host_namespace = None
        self.namespace = None
        self.reaper = self.reaper_pipe = self.owner = None
        self.saved_bus_address = None
        self.killed = []

    # Entering and leaving

    def __enter__(self):
        skip_unless_available()
        missing = [p for p in PROGRAMS if shutil.which(p) is None]
        if missing:
            raise RuntimeError(
                "missing %s (scripts/install-deps test installs them)" % ", ".join(missing)
            )
        if threading.active_count() != 1 or len(os.listdir("/proc/self/task")) != 1:
            raise RuntimeError("a polkit sandbox needs a single-threaded process")
        self.cwd = os.getcwd()
        self.saved_bus_address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
        self.host_namespace = os.open("/proc/self/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
        try:
            mount_namespace.check(
                mount_namespace.libc.unshare(mount_namespace.CLONE_NEWNS), "unshare"
            )
        except OSError as error:
            os.close(self.host_namespace)
            self.host_namespace = None
            _skip("no private mount namespace: %s" % error.strerror)
        self.namespace = mount_namespace.namespace_id()
        self._start_reaper()
        try:
            try:
                mount_namespace.mount(
                    None, "/", None, mount_namespace.MS_REC | mount_namespace.MS_PRIVATE
                )
                self._cover(SCRATCH_MOUNT, "mode=0755")
            except OSError as error:
                _skip("mounts not permitted: %s" % error.strerror)
            self._make_scratch()
            self._make_bus_folder()
            if os.path.isdir(FONT_CACHE_DIR):
                self._cover(FONT_CACHE_DIR, "mode=0755")
            polkitd_uid = user_ids("polkitd")[0]
            for folder in RULES_DIRS:
                self._cover(folder, "mode=0700,uid=%d" % polkitd_uid)
            self._write_files(RULES_DIRS[0], self.rules)
            self._cover(ACTIONS_DIR, "mode=0755")
            self._write_files(ACTIONS_DIR, self.actions)
            os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = BUS_ADDRESS
            self._start_bus()
            self._start_polkitd()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends every process of the namespace, unmounts and leaves it."""
        if self.host_namespace is None:
            return
        try:
            for child in self.children:
                if child.poll() is None:
                    child.kill()
                child.wait()
            for name in ("polkitd", "dbus-daemon"):
                daemon = self.daemons.pop(name, None)
                if daemon is not None and daemon.poll() is None:
                    daemon.terminate()
                    try:
                        daemon.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        daemon.kill()
                        daemon.wait()
            self.killed = self._end_strays()
        finally:
            self.final_log = self.daemon_log()
            self.log.close()
            if self.reaper:
                os.close(self.reaper_pipe)
                os.waitpid(self.reaper, 0)
            for target in reversed(self.mounts):
                mount_namespace.libc.umount2(target.encode(), mount_namespace.MNT_DETACH)
            self.mounts = []
            mount_namespace.check(
                mount_namespace.libc.setns(self.host_namespace, mount_namespace.CLONE_NEWNS),
                "setns",
            )
            os.close(self.host_namespace)
            self.host_namespace = None
            os.chdir(self.cwd)
            if self.saved_bus_address is None:
                os.environ.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
            else:
                os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = self.saved_bus_address

    def _start_reaper(self):
        """A child that waits for this process to close the sandbox or to
        die, killed or not, and then kills what is left in the namespace."""
        self.owner = os.getpid()
        self.reaper, self.reaper_pipe = mount_namespace.start_reaper(self._end_strays)

    def _end_strays(self):
        """Kills what is left in the namespace (say a program pkexec
        started), so that the namespace dies with our leaving it."""
        return mount_namespace.end_processes_in(
            self.namespace, (os.getpid(), self.owner, self.reaper)
        )

    # Folders

    def _cover(self, target, options):
        mount_namespace.mount("polkit-sandbox", target, "tmpfs", 0, options)
        self.mounts.append(target)

    def _make_scratch(self):
        for folder, mode in (
            (SANDBOX_DIR, 0o755),
            (SETTINGS_DIR, 0o755),
            (BIN_DIR, 0o755),
            (os.path.dirname(HELPER_PATH), 0o755),
            (WORK_DIR, 0o1777),
        ):
            os.makedirs(folder, exist_ok=True)
            os.chmod(folder, mode)

    def _make_bus_folder(self):
        if os.path.isdir(BUS_DIR):
            self._cover(BUS_DIR, "mode=0755")
            return
        # No /run/dbus to mount over, and creating one would change the
        # machine: a tmpfs over /run instead, with /run's entries put back.
        run = os.open("/run", os.O_PATH | os.O_DIRECTORY)
        try:
            entries = os.listdir("/proc/self/fd/%d" % run)
            self._cover("/run", "mode=0755")
            for entry in entries:
                source, target = "/proc/self/fd/%d/%s" % (run, entry), "/run/" + entry
                info = os.lstat(source)
                if os.path.islink(source):
                    os.symlink(os.readlink(source), target)
                    continue
                if os.path.isdir(source):
                    os.mkdir(target, info.st_mode & 0o7777)
                else:
                    open(target, "w").close()
                mount_namespace.mount(
                    source, target, None, mount_namespace.MS_BIND | mount_namespace.MS_REC
                )
            os.mkdir(BUS_DIR, 0o755)
        finally:
            os.close(run)

    def _write_files(self, folder, files):
        for name, text in files.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(text.encode() if isinstance(text, str) else text)
            os.chmod(path, 0o644)

    def install(self, source, target, mode=0o755):
        """Copies source (say a program in a build tree that the
        unprivileged user cannot reach) to target, root's with mode."""
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        os.chmod(target, mode)
        return target

    # Daemons

    def _daemon_env(self):
        return {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "LANG": "C.UTF-8",
            "DBUS_SYSTEM_BUS_ADDRESS": BUS_ADDRESS,
        }

    def _start_bus(self):
        # The address is printed once the socket listens.
        bus = subprocess.Popen(
            ("dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address=1"),
            stdout=subprocess.PIPE,
            stderr=self.log,
            env=self._daemon_env(),
        )
        self.daemons["dbus-daemon"] = bus
        ready, _, _ = select.select((bus.stdout,), (), (), self.timeout)
        if not ready or not bus.stdout.readline():
            raise RuntimeError("the system bus did not start:\n" + self.daemon_log())
        bus.stdout.close()

    def _start_polkitd(self):
        # Started as root, as its unit does; it changes to user polkitd itself.
        polkitd = subprocess.Popen(
            (POLKITD,),
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
            env=self._daemon_env(),
        )
        self.daemons["polkitd"] = polkitd
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if polkitd.poll() is not None:
                break
            asked = subprocess.run(
                (
                    "dbus-send",
                    "--system",
                    "--print-reply=literal",
                    "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner",
                    "string:" + POLKIT_NAME,
                ),
                capture_output=True,
                text=True,
                env=self._daemon_env(),
            )
            if asked.stdout.split() == ["boolean", "true"]:
                self._check_rules()
                return
            time.sleep(0.01)
        raise RuntimeError("polkitd did not take %s:\n%s" % (POLKIT_NAME, self.daemon_log()))

    def _check_rules(self):
        # A rule that does not compile would leave the defaults deciding.
        log = self.daemon_log()
        loaded = re.findall(r"Finished loading, compiling and executing (\d+) rules", log)
        if "Error compiling script" in log or loaded and int(loaded[-1]) != len(self.rules):
            raise RuntimeError("polkitd did not take every rule:\n" + log)

    def daemon_log(self):
        """What the bus and polkitd said, for failure messages."""
        if self.log.closed:
            return self.final_log
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    # Commands

    def environment(self, user=None, env=None):
        """The environment for a command, as the caller's with the sandbox's
        bus and, for another user, that user's home and name."""
        result = dict(os.environ if env is None else env)
        result["DBUS_SYSTEM_BUS_ADDRESS"] = BUS_ADDRESS
        if user is not None:
            result.update(user_home_environment(user, WORK_DIR), USER=user, LOGNAME=user)
            result.pop("XDG_RUNTIME_DIR", None)
        return result

    def popen(self, args, user=None, env=None, cwd=None, **options):
        """Starts args in the sandbox, as user if given (in WORK_DIR unless
        told), in a session of its own; ended when the sandbox closes if
        still running."""
        prefix = user_prefix(user) if user is not None else ()
        if cwd is None and user is not None:
            cwd = WORK_DIR
        # Without a controlling terminal pkexec cannot fall back on its
        # own text agent, which would ask for a password on the terminal
        # that runs the tests.
        options.setdefault("start_new_session", True)
        child = subprocess.Popen(
            tuple(prefix) + tuple(args), env=self.environment(user, env), cwd=cwd, **options
        )
        self.children.append(child)
        return child

    def run(self, args, user=None, env=None, cwd=None, input=None, timeout=30, **options):
        """Runs args to its end and returns the CompletedProcess, with its
        output captured unless told otherwise."""
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        if input is not None:
            options["stdin"] = subprocess.PIPE
        child = self.popen(args, user=user, env=env, cwd=cwd, **options)
        out, err = child.communicate(input, timeout=timeout)
        return subprocess.CompletedProcess(child.args, child.returncode, out, err)

    def run_on_host(self, args, **options):
        """Runs args in the machine's own mount namespace, to compare what
        the machine sees with what the sandbox sees."""
        host = self.host_namespace
        return subprocess.run(
            args,
            preexec_fn=lambda: mount_namespace.check(
                mount_namespace.libc.setns(host, mount_namespace.CLONE_NEWNS), "setns"
            ),
            pass_fds=(host,),
            capture_output=True,
            cwd="/",
            **options,
        )


def main(argv=None):
    """unittest.main for tests that use the sandbox: a run that failed
    nothing but skipped for want of a sandbox exits SKIP_RETURN_CODE."""
    result = unittest.main(argv=argv, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if any(reason.startswith(SKIP_MESSAGE) for _, reason in result.skipped):
        sys.exit(SKIP_RETURN_CODE)
    sys.exit(0)


def _print_cmake():
    for name, value in CMAKE_VALUES.items():
        print('set(%s "%s")' % (name, value))


if __name__ == "__main__":
    if sys.argv[1:] == ["--cmake"]:
        _print_cmake()
    else:
        sys.exit("usage: polkit_sandbox.py --cmake")
