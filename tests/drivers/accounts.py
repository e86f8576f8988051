"""Other users for the tests: the prefix that runs a command as one, and
a home of its own, as a real user has."""

import os
import pwd


def user_ids(user):
    entry = pwd.getpwnam(user)
    return entry.pw_uid, entry.pw_gid


def user_home_environment(user, parent):
    """HOME and the XDG folders of a home made for user in parent, as a
    real user has one, where its programs keep their caches and settings;
    the account's own home (nobody's /nonexistent) may be missing."""
    uid, gid = user_ids(user)
    home = os.path.join(parent, "home-%s" % user)
    folders = {
        "HOME": home,
        "XDG_CACHE_HOME": home + "/.cache",
        "XDG_CONFIG_HOME": home + "/.config",
        "XDG_DATA_HOME": home + "/.local/share",
    }
    for folder in (
        home,
        home + "/.cache",
        home + "/.config",
        home + "/.local",
        home + "/.local/share",
    ):
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chown(folder, uid, gid)
    return folders


def user_prefix(user):
    """The command prefix that runs what follows as user, with the user's
    groups and no capabilities; for prefix= arguments and run(user=)."""
    uid, gid = user_ids(user)
    return ("setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups", "--")
