"""Screen-reader benchmark of the Windows build under Wine: the dialog's
MSAA answers against a plain reference server's (bench/reference_server),
started in turn by a client of their own (bench/msaa_bench): the first
answer once the window shows, a review's walk of the whole tree, and the
same walk again at once, each with the screen-reader flag set (a screen
reader that runs) and without it (a client that does not set it).
Medians, with the dialog's ratios to the server.

Usage: msaa.py MSAA_BENCH DIALOG REFERENCE_SERVER SETTINGS_FILE [STARTS]
Run in the Wine prefix WINEPREFIX names; SETTINGS_FILE as the program
sees it (c:/...).
"""

import statistics
import subprocess
import sys

from startup import host_path, write_settings

DIALOG_TITLE = "Reglage de Mirtavelonquis"
REFERENCE_TITLE = "Serveur de reference"
MEASURES = ("first answer", "walk", "second walk")
FLAGS = ("flag", "no-flag")


def main():
    client, dialog, reference, settings = sys.argv[1:5]
    starts = int(sys.argv[5]) if len(sys.argv) > 5 else 25
    write_settings(host_path(settings), 0)
    out = subprocess.run(
        [
            "wine",
            client,
            str(starts),
            dialog,
            DIALOG_TITLE,
            "dialog",
            reference,
            REFERENCE_TITLE,
            "reference",
        ],
        stdout=subprocess.PIPE,
        check=True,
        encoding="utf-8",
    ).stdout
    runs = {(name, flag): [] for name in ("dialog", "reference") for flag in FLAGS}
    objects = {}
    for line in out.splitlines():
        name, flag, *figures, count = line.split()
        if (name, flag) in runs:
            runs[name, flag].append([float(f) for f in figures])
            objects[name] = int(count)
    medians = {
        run: [statistics.median(s[i] for s in samples) for i in range(len(MEASURES))]
        for run, samples in runs.items()
    }
    print(
        "MSAA under Wine, starts: %d each with the flag and without, interleaved; objects "
        "walked: dialog %d, reference %d"
        % (starts, objects.get("dialog", 0), objects.get("reference", 0))
    )
    print("%-24s %12s %12s %8s" % ("(ms)", "dialog", "reference", "ratio"))
    for flag in FLAGS:
        for i, measure in enumerate(MEASURES):
            ours, plain = medians["dialog", flag][i], medians["reference", flag][i]
            print(
                "%-24s %12.1f %12.1f %8.2f"
                % ("%s, %s" % (measure, flag), ours, plain, ours / plain)
            )


if __name__ == "__main__":
    main()
