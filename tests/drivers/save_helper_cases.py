"""The texts the administrator's save helper must save and the ones it must
refuse, for the Linux helper's test and the Windows helper's under Wine."""

import hashlib

from fixtures import OLD_BYTES


def lines(*values):
    return b"".join(b"%s\r\n" % v for v in values)


GOOD = [b"640", b"480", b"0", b"0", b"0", b"230", b"0"]
GOOD_BYTES = b"".join(b"%s\r\n" % v for v in GOOD)

ACCEPTED = [
    lines(*GOOD),
    lines(b"-2147483648", b"2147483647", b"1", b"1", b"1", b"150", b"1"),
    lines(b"0", b"-5", b"0", b"1", b"0", b"200", b"1"),
]


def but(at, value):
    changed = list(GOOD)
    changed[at] = value
    return lines(*changed)


REFUSED = {
    "empty input": b"",
    "six lines": lines(*GOOD[:6]),
    "eight lines": lines(*GOOD, b"0"),
    "LF without CR": b"\n".join(GOOD) + b"\n",
    "no end to the last line": lines(*GOOD)[:-2],
    "a flag 2": but(2, b"2"),
    "the last flag 2": but(6, b"2"),
    "an ambiance 100": but(5, b"100"),
    "a value beyond 32 bits": but(0, b"2147483648"),
    "a value below 32 bits": but(1, b"-2147483649"),
    "+1": but(0, b"+1"),
    "01": but(0, b"01"),
    "-0": but(0, b"-0"),
    "a leading space": but(0, b" 640"),
    "a trailing space": but(1, b"480 "),
    "a NUL byte": lines(*GOOD) + b"\0",
    "a NUL inside": but(0, b"64\x000"),
    "a path": b"/etc/shadow\r\n",
    "text before": b"x" + lines(*GOOD),
    # What the dialog saw of the file, after its new values: "absent" or
    # the digest of the file's words, on one line.
    "values read instead of what was seen": lines(*GOOD) * 2,
    "a digest in capitals": lines(*GOOD) + lines(b"A" * 64),
    "a digest one short": lines(*GOOD) + lines(b"a" * 63),
    "a digest one long": lines(*GOOD) + lines(b"a" * 65),
    "a digest with an LF line": lines(*GOOD) + b"a" * 64 + b"\n",
    "a digest without its line end": lines(*GOOD) + b"a" * 64,
    "two digests": lines(*GOOD) + lines(b"a" * 64) * 2,
    "absent, misspelt": lines(*GOOD) + lines(b"absents"),
    "three sets of values": lines(*GOOD) * 3,
}


def seen(data):
    """What the dialog sends of a file it read: the digest of its words
    (its bytes apart from the white space between them)."""
    if data is None:
        return lines(b"absent")
    return lines(hashlib.sha256(b" ".join(data.split())).hexdigest().encode())


# The new values followed by what the dialog saw of the file: saved only
# while the file still reads so, apart from the white space between its
# words. The read ambiance may be any value (a file the dialog showed as a
# level).
AS_READ = lines(b"1", b"2", b"0", b"1", b"0", b"17", b"1")
NEW = lines(b"1", b"2", b"1", b"1", b"0", b"230", b"1")
CHECKED = {
    # what: (the file when the dialog read it, when the helper runs, whether it is saved)
    "the file as read": (AS_READ, AS_READ, True),
    "the same words apart otherwise": (AS_READ, b"1 2 0 1 0\t17\n\n1", True),
    "another value": (AS_READ, b"1 768 0 1 0 17 1", False),
    "a word past the seventh value": (AS_READ, AS_READ + b"x\r\n", False),
    "a change past where the reading stops": (b"1 2 x", b"1 2 y", False),
    "the file gone": (AS_READ, None, False),
    "still no file": (None, None, True),
    "a file made where there was none": (None, GOOD_BYTES, False),
}
CHANGED_EXIT = 4
CHANGED_REASON = b"le fichier a ete modifie depuis sa lecture : rien n'a ete ecrit"

# Windows: the dialog's name before the values, --for=PID.TIME. Each of
# these is refused like a malformed value, the seven values after it good;
# LIVE stands for a running process's own argument.
LIVE = "LIVE"
DIALOG_REFUSED = {
    "no number": ["--for="],
    "no time": ["--for=12"],
    "no process id": ["--for=.5"],
    "an empty time": ["--for=12."],
    "a leading zero": ["--for=012.5"],
    "a process id 0": ["--for=0.5"],
    "a sign": ["--for=+12.5"],
    "two dots": ["--for=1.2.3"],
    "hexadecimal": ["--for=0x10.5"],
    "a process id beyond 32 bits": ["--for=4294967296.5"],
    "a time beyond 64 bits": ["--for=12.18446744073709551616"],
    "upper case": ["--FOR=12.5"],
    "no equals sign": ["--for", "12.5"],
    "one dash": ["-for=12.5"],
    "a blank inside": ["--for=12 .5"],
    "twice": [LIVE, LIVE],
    "after the values": GOOD + [LIVE],
}
