"""Start-up benchmark: time from starting a program until its window is
mapped on the X display, and the program's peak resident memory, for the
dialog and for an empty gtkmm window, started in turn.

Usage: startup.py DIALOG EMPTY_WINDOW SETTINGS_FILE [STARTS]
Windows programs (.exe) run under Wine, in the prefix WINEPREFIX names,
with SETTINGS_FILE as the program sees it (c:/...).
"""

import os
import signal
import statistics
import sys
import time

from Xlib import X, display

SMALL = b"800\r\n600\r\n1\r\n0\r\n1\r\n150\r\n1\r\n"


def one_start(d, program):
    """Seconds until the program's top-level window maps, and peak RSS in KiB."""
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    while d.pending_events():
        d.next_event()
    start = time.perf_counter()
    if program.endswith(".exe"):
        pid = os.spawnvp(os.P_NOWAIT, "wine", ["wine", program])
    else:
        pid = os.spawnv(os.P_NOWAIT, program, [program])
    while True:
        event = d.next_event()
        if event.type == X.MapNotify and event.event == root:
            mapped = time.perf_counter() - start
            break
    os.kill(pid, signal.SIGTERM)
    _, _, usage = os.wait4(pid, 0)
    return mapped, usage.ru_maxrss


def host_path(path):
    """Where a Windows path of the Wine prefix lives on this machine."""
    if path[1:3] == ":/":
        return os.path.join(os.environ["WINEPREFIX"], "drive_%s" % path[0].lower(), path[3:])
    return path


def write_settings(path, tail_megabytes, head_megabytes=0):
    """The seven values, after that many MiB of white space (written, not
    a hole) and before that many MB of text nobody reads."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        spaces = b" " * (1024 * 1024)
        for _ in range(head_megabytes):
            f.write(spaces)
        f.write(SMALL)
        line = b"texte qui suit les sept valeurs et que personne ne lit\r\n"
        block = line * (1024 * 1024 // len(line))
        for _ in range(tail_megabytes):
            f.write(block)


def main():
    dialog, empty, settings = sys.argv[1:4]
    settings = host_path(settings)
    starts = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    d = display.Display()
    results = {}
    write_settings(settings, 0)
    one_start(d, dialog)  # warm the caches once for each
    one_start(d, empty)
    runs = {"dialog": [], "empty window": []}
    for _ in range(starts):  # interleaved, so drift hits both alike
        runs["dialog"].append(one_start(d, dialog))
        runs["empty window"].append(one_start(d, empty))
    write_settings(settings, 200)
    runs["dialog, 200 MB file"] = [one_start(d, dialog) for _ in range(5)]
    # Only the first MiB is read: the values after the white space are not.
    write_settings(settings, 0, 1024)
    runs["dialog, 1 GiB before"] = [one_start(d, dialog) for _ in range(5)]
    os.unlink(settings)

    for name, samples in runs.items():
        results[name] = (statistics.median(s[0] for s in samples) * 1000,
                         statistics.median(s[1] for s in samples) / 1024)
    base_time, base_rss = results["empty window"]
    print("cores: %d, starts: %d each (5 with each big file)" % (os.cpu_count(), starts))
    print("%-22s %14s %14s %10s %10s" % ("", "to map (ms)", "peak RSS (MB)", "time x", "RSS x"))
    for name, (ms, mb) in results.items():
        print("%-22s %14.1f %14.1f %10.2f %10.2f" % (name, ms, mb, ms / base_time, mb / base_rss))


if __name__ == "__main__":
    main()
