"""The texts the administrator's save helper must save and the ones it must
refuse, for the Linux helper's test and the Windows helper's under Wine."""

from fixtures import OLD_BYTES


def lines(*values):
    return b"".join(b"%s\r\n" % v for v in values)


GOOD = [b"640", b"480", b"0", b"0", b"0", b"230", b"0"]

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
}
