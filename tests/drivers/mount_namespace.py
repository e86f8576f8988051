"""The Linux calls behind a private mount namespace, through the C
library: unsharing, entering, mounting and unmounting."""

import ctypes
import os
import signal
import time

CLONE_NEWNS = 0x00020000
MS_BIND, MS_REC, MS_PRIVATE = 0x1000, 0x4000, 0x40000
MNT_DETACH = 2
ST_NOSUID = 2

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = (
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_ulong,
    ctypes.c_char_p,
)
libc.umount2.argtypes = (ctypes.c_char_p, ctypes.c_int)
libc.unshare.argtypes = (ctypes.c_int,)
libc.setns.argtypes = (ctypes.c_int, ctypes.c_int)


def check(result, what):
    if result != 0:
        number = ctypes.get_errno()
        raise OSError(number, "%s: %s" % (what, os.strerror(number)))


def mount(source, target, fstype, flags=0, data=None):
    encode = lambda s: None if s is None else s.encode()
    check(
        libc.mount(encode(source), target.encode(), encode(fstype), flags, encode(data)),
        "mount %s" % target,
    )


def namespace_id(pid="self"):
    return os.stat("/proc/%s/ns/mnt" % pid).st_ino


def start_reaper(reap):
    """Forks a child that calls reap once the pipe's writing end, returned
    with its pid, is closed: by the caller, or by its death, killed or not."""
    wake, pipe = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.closerange(3, wake)
            os.closerange(wake + 1, os.sysconf("SC_OPEN_MAX"))
            os.read(wake, 1)
            reap()
        finally:
            os._exit(0)
    os.close(wake)
    return pid, pipe


def end_processes_in(namespace, ours):
    """Kills every process of the mount namespace but ours, until none is
    left; returns their names."""
    killed = []
    for _ in range(100):
        strays = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if int(pid) not in ours and namespace_id(pid) == namespace:
                    strays.append(int(pid))
            except OSError:
                pass
        if not strays:
            return killed
        for pid in strays:
            try:
                with open("/proc/%d/comm" % pid) as f:
                    killed.append(f.read().strip())
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.02)
    raise RuntimeError("processes stay in the sandbox: %s" % killed)


def refusal(scratch):
    """Why a private namespace with a tmpfs over scratch cannot be had, or
    None: tried in a child, since the kernel or a container may refuse
    namespaces or mounts even to root."""
    status = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(status[0])
            what = "no private mount namespace"
            check(libc.unshare(CLONE_NEWNS), "unshare")
            what = "mounts not permitted"
            mount(None, "/", None, MS_REC | MS_PRIVATE)
            mount("polkit-sandbox", scratch, "tmpfs", 0, "mode=0755")
            what = ""
        except OSError as error:
            what += ": %s" % error.strerror
        finally:
            os.write(status[1], what.encode())
            os._exit(0)
    os.close(status[1])
    with os.fdopen(status[0], "rb") as f:
        what = f.read().decode()
    os.waitpid(child, 0)
    return what or None
