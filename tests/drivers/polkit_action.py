"""Checks a polkit action file as polkitd would read it."""

import subprocess
import xml.etree.ElementTree as ElementTree

POLICY_DTD = "/usr/share/polkit-1/policyconfig-1.dtd"
IMPLICIT_VALUES = {"no", "yes", "auth_self", "auth_self_keep", "auth_admin", "auth_admin_keep"}


def validate_action_file(path):
    """Raises AssertionError unless path is a polkit action file that
    polkit's DTD accepts and whose implicit authorisations are all known."""
    found = subprocess.run(
        ("xmllint", "--noout", "--nonet", "--dtdvalid", POLICY_DTD, path),
        capture_output=True,
        text=True,
    )
    if found.returncode != 0:
        raise AssertionError(
            "%s does not validate against %s:\n%s" % (path, POLICY_DTD, found.stdout + found.stderr)
        )
    for action in ElementTree.parse(path).getroot().iter("action"):
        for default in action.iter("defaults"):
            for setting in default:
                if (setting.text or "").strip() not in IMPLICIT_VALUES:
                    raise AssertionError(
                        "%s: action %s has %s %r"
                        % (path, action.get("id"), setting.tag, setting.text)
                    )
