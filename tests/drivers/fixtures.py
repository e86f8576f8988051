"""The settings files the tests share: what a first start writes, what an
earlier save left, and the same with the ambiance changed, as each of the
Linux, polkit and Wine tests writes and checks them."""

# The defaults, as a save with nothing changed writes them.
DEFAULT_BYTES = b"640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n"
# A file the dialog shows as 800 x 600, Relatif, Sombre.
SAMPLE_BYTES = b"800\r\n600\r\n0\r\n1\r\n0\r\n150\r\n0\r\n"
# The file before a save that must keep it, and what that save would write.
OLD_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n100\r\n0\r\n"
NEW_BYTES = b"800\r\n600\r\n1\r\n0\r\n1\r\n230\r\n0\r\n"

# The lock that orders saves on Linux, beside the settings file once made.
LOCK_NAME = ".Mirtavelonquis.ini.lock"


def names_beside(folder):
    """What the settings folder holds but the lock, sorted."""
    import os

    return sorted(name for name in os.listdir(folder) if name != LOCK_NAME)
