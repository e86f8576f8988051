"""Reads the running dialog's accessibility tree through AT-SPI, as a
screen reader does, and checks the role and name of every control in the
order the window shows them.

Run inside a private X display and session bus:
  accessibility_test.py PROGRAM
"""

import os
import subprocess
import sys
import time
import unittest

import pyatspi

from accessible_controls import CONTROLS, FOCUSABLE_ROLES

PROGRAM = None


def find_application(name, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                frames = [child for child in app if child.getRoleName() == "frame"]
                if frames and frames[0].childCount:
                    return app
        time.sleep(0.1)
    raise AssertionError("the dialog did not appear on the accessibility bus")


def controls(node):
    """The tree's leaves, depth first: the controls, in the window's order."""
    if node.getRoleName() not in ("application", "frame", "filler"):
        yield node
        return
    for child in node:
        yield from controls(child)


class Accessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, GTK_MODULES="gail:atk-bridge", GNOME_ACCESSIBILITY="1")
        env.pop("NO_AT_BRIDGE", None)
        cls.process = subprocess.Popen((PROGRAM,), env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        cls.app = find_application(os.path.basename(PROGRAM))

    @classmethod
    def tearDownClass(cls):
        cls.process.kill()
        cls.process.wait()

    def test_window_is_named_by_its_title(self):
        frames = [child for child in self.app if child.getRoleName() == "frame"]
        self.assertEqual([f.name for f in frames], ["Reglage de Mirtavelonquis"])

    def test_every_control_has_its_role_and_name_in_order(self):
        frame = [child for child in self.app if child.getRoleName() == "frame"][0]
        found = [(c.getRoleName(), c.name) for c in controls(frame)]
        self.assertEqual(found, CONTROLS)
        for c in controls(frame):
            self.assertTrue(c.getState().contains(pyatspi.STATE_SHOWING), c.name)
            self.assertEqual(c.getState().contains(pyatspi.STATE_FOCUSABLE),
                             c.getRoleName() in FOCUSABLE_ROLES, c.name)

    def test_entries_are_labelled_by_their_labels(self):
        frame = [child for child in self.app if child.getRoleName() == "frame"][0]
        entries = [c for c in controls(frame) if c.getRoleName() == "text"]
        for entry, label in zip(entries, ("Largeur", "Hauteur")):
            targets = [r.getTarget(0) for r in entry.getRelationSet()
                       if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            self.assertEqual([(t.getRoleName(), t.name) for t in targets], [("label", label)])
            self.assertTrue(entry.getState().contains(pyatspi.STATE_EDITABLE))


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
