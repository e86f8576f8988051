"""Start-up benchmark: time from starting a program until its window is
mapped on the X display, and the program's peak resident memory, for the
dialog and for an empty gtkmm window, started in turn. With MESSAGE_WINDOW
(a plain window holding the dialog's controls, or nothing, that shows
the dialog's texts in a plain message at its first idle), also the time
until the start-up message's window ("Lecture impossible") maps, for the
dialog whose file cannot be read and for both of those windows, and how
long after the program's first window; and the start-up of the plain
window with the dialog's controls, from its first window.

Usage: startup.py DIALOG EMPTY_WINDOW SETTINGS_FILE [STARTS [MESSAGE_WINDOW]]
Windows programs (.exe) run under Wine, in the prefix WINEPREFIX names,
with SETTINGS_FILE as the program sees it (c:/...).
"""

import math
import os
import select
import signal
import statistics
import sys
import time

from Xlib import X, display

SMALL = b"800\r\n600\r\n1\r\n0\r\n1\r\n150\r\n1\r\n"
MESSAGE_TITLE = "Lecture impossible"


def one_start(d, program, title=None, arguments=()):
    """Seconds until the program's top-level window (the one of that title,
    if given) maps, peak RSS in KiB, and seconds since the first window
    mapped."""
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    while d.pending_events():
        d.next_event()
    start = time.perf_counter()
    if program.endswith(".exe"):
        pid = os.spawnvp(os.P_NOWAIT, "wine", ["wine", program, *arguments])
    else:
        pid = os.spawnv(os.P_NOWAIT, program, [program, *arguments])
    first = None
    while True:
        # A program that ends before its window maps ends the benchmark,
        # rather than leave it waiting for ever.
        while not d.pending_events():
            ended, status = os.waitpid(pid, os.WNOHANG)
            if ended:
                raise RuntimeError(
                    "%s %s ended (status %d) before its window mapped"
                    % (program, " ".join(arguments), status)
                )
            select.select([d.fileno()], [], [], 0.1)
        event = d.next_event()
        if event.type != X.MapNotify or event.event != root:
            continue
        mapped = time.perf_counter() - start
        first = first if first is not None else mapped
        if title is None or event.window.get_wm_name() == title:
            break
    os.kill(pid, signal.SIGTERM)
    _, _, usage = os.wait4(pid, 0)
    return mapped, usage.ru_maxrss, mapped - first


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
    starts = int(sys.argv[4]) if len(sys.argv) > 4 else 25
    message_window = sys.argv[5] if len(sys.argv) > 5 else None
    d = display.Display()
    results = {}
    # Each file waits under a name of its own and is renamed into place
    # for its start, so that all four kinds of start are interleaved and
    # drift hits them alike.
    files = {"dialog": (0, 0), "dialog, 200 MB file": (200, 0), "dialog, 1 GiB before": (0, 1024)}
    waiting = {name: "%s.%d" % (settings, i) for i, name in enumerate(files)}
    for name, (tail, head) in files.items():
        write_settings(waiting[name], tail, head)
    if message_window:
        # A folder where the file should be: it cannot be read.
        waiting["start-up message"] = "%s.message" % settings
        os.mkdir(waiting["start-up message"])

    def with_file(name, program, title=None):
        os.replace(waiting[name], settings)
        try:
            return one_start(d, program, title)
        finally:
            os.replace(settings, waiting[name])

    with_file("dialog", dialog)  # warm the caches once for each
    one_start(d, empty)
    if message_window:
        with_file("start-up message", dialog, MESSAGE_TITLE)
        one_start(d, message_window, MESSAGE_TITLE, ["controls", settings])
        one_start(d, message_window, MESSAGE_TITLE, ["empty", settings])
    runs = {name: [] for name in files}
    runs["empty window"] = []
    messages = {"start-up message": [], "floor's message": [], "empty window's": []}
    for _ in range(starts):
        for name in files:
            runs[name].append(with_file(name, dialog))
        runs["empty window"].append(one_start(d, empty))
        if message_window:
            messages["start-up message"].append(
                with_file("start-up message", dialog, MESSAGE_TITLE)
            )
            messages["floor's message"].append(
                one_start(d, message_window, MESSAGE_TITLE, ["controls", settings])
            )
            messages["empty window's"].append(
                one_start(d, message_window, MESSAGE_TITLE, ["empty", settings])
            )
    for name in files:
        os.unlink(waiting[name])
    if message_window:
        os.rmdir(waiting["start-up message"])

    for name, samples in runs.items():
        results[name] = (
            statistics.median(s[0] for s in samples) * 1000,
            statistics.median(s[1] for s in samples) / 1024,
        )
    base_time, base_rss = results["empty window"]
    order = ["dialog", "empty window", "dialog, 200 MB file", "dialog, 1 GiB before"]
    if message_window:
        # Its first window: the same controls, and nothing else done.
        samples = messages["floor's message"]
        results["same controls, plain"] = (
            statistics.median(s[0] - s[2] for s in samples) * 1000,
            float("nan"),
        )
        order.append("same controls, plain")
    results = {name: results[name] for name in order}
    print("cores: %d, starts: %d each, interleaved" % (os.cpu_count(), starts))
    print("%-22s %14s %14s %10s %10s" % ("", "to map (ms)", "peak RSS (MB)", "time x", "RSS x"))
    for name, (ms, mb) in results.items():
        memory = (
            ("%14s" % "-", "%10s" % "-")
            if math.isnan(mb)
            else ("%14.1f" % mb, "%10.2f" % (mb / base_rss))
        )
        print("%-22s %14.1f %s %10.2f %s" % (name, ms, memory[0], ms / base_time, memory[1]))
    if message_window:
        told = {
            name: (
                statistics.median(s[0] for s in samples) * 1000,
                statistics.median(s[1] for s in samples) / 1024,
                statistics.median(s[2] for s in samples) * 1000,
            )
            for name, samples in messages.items()
        }
        floor_time, floor_rss, floor_after = told["floor's message"]
        print(
            "\n%-22s %14s %14s %10s %10s %16s"
            % ("", "to message (ms)", "peak RSS (MB)", "time x", "RSS x", "after window (ms)")
        )
        for name in ("start-up message", "floor's message", "empty window's"):
            ms, mb, after = told[name]
            print(
                "%-22s %14.1f %14.1f %10.2f %10.2f %16.1f"
                % (name, ms, mb, ms / floor_time, mb / floor_rss, after)
            )


if __name__ == "__main__":
    main()
