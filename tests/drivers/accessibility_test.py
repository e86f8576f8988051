"""Reads the running dialog's accessibility tree through AT-SPI, as a
screen reader does, and checks the role and name of every control in the
order the window shows them.

Run inside a private X display and session bus:
  accessibility_test.py PROGRAM SETTINGS_FILE
"""

import os
import subprocess
import sys
import time
import unittest

import pyatspi

import dialog_driver
from accessible_controls import CONTROLS, FOCUSABLE_ROLES
from dialog_driver import ERROR_TITLE, LOAD_ERROR_TITLE, TITLE


def start_program():
    env = dict(os.environ, GTK_MODULES="gail:atk-bridge", GNOME_ACCESSIBILITY="1")
    env.pop("NO_AT_BRIDGE", None)
    return subprocess.Popen(
        (dialog_driver.PROGRAM,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )


def find_window(role, name, timeout=20):
    """The program's window of that role and name, once it shows its children."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == os.path.basename(dialog_driver.PROGRAM):
                for window in app:
                    if (window.getRoleName(), window.name) == (role, name) and window.childCount:
                        return window
        time.sleep(0.1)
    raise AssertionError("no %s %r appeared on the accessibility bus" % (role, name))


def controls(node):
    """The tree's leaves, depth first: the controls, in the window's order."""
    if node.getRoleName() not in ("application", "dialog", "filler"):
        yield node
        return
    for child in node:
        yield from controls(child)


def related(node, relation_type):
    return [
        (t.getRoleName(), t.name)
        for r in node.getRelationSet()
        if r.getRelationType() == relation_type
        for t in (r.getTarget(i) for i in range(r.getNTargets()))
    ]


class Accessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = start_program()
        cls.window = find_window("dialog", TITLE)
        cls.app = cls.window.parent

    @classmethod
    def tearDownClass(cls):
        cls.process.kill()
        cls.process.wait()

    def test_window_is_a_dialog_named_by_its_title(self):
        self.assertEqual([(w.getRoleName(), w.name) for w in self.app], [("dialog", TITLE)])

    def test_every_control_has_its_role_and_name_in_order(self):
        found = [(c.getRoleName(), c.name) for c in controls(self.window)]
        self.assertEqual(found, CONTROLS)
        for c in controls(self.window):
            self.assertTrue(c.getState().contains(pyatspi.STATE_SHOWING), c.name)
            self.assertEqual(
                c.getState().contains(pyatspi.STATE_FOCUSABLE),
                c.getRoleName() in FOCUSABLE_ROLES,
                c.name,
            )

    def test_entries_are_labelled_by_their_labels(self):
        entries = [c for c in controls(self.window) if c.getRoleName() == "text"]
        for entry, label in zip(entries, ("Largeur", "Hauteur")):
            self.assertEqual(related(entry, pyatspi.RELATION_LABELLED_BY), [("label", label)])
            self.assertTrue(entry.getState().contains(pyatspi.STATE_EDITABLE))

    def test_ambiance_names_the_radio_buttons_group(self):
        found = list(controls(self.window))
        radios = [c for c in found if c.getRoleName() == "radio button"]
        group = [("radio button", name) for name in ("Sombre", "Claire", "lumineuse")]
        for radio in radios:
            with self.subTest(radio.name):
                self.assertEqual(
                    related(radio, pyatspi.RELATION_LABELLED_BY), [("label", "Ambiance")]
                )
                self.assertEqual(sorted(related(radio, pyatspi.RELATION_MEMBER_OF)), sorted(group))
        ambiance = [c for c in found if (c.getRoleName(), c.name) == ("label", "Ambiance")][0]
        self.assertEqual(related(ambiance, pyatspi.RELATION_LABEL_FOR), group)


class Messages(unittest.TestCase):
    """Each message is an alert named by its title, not by its kind."""

    def setUp(self):
        dialog_driver.DialogTestCase.clear_folder()

    def tearDown(self):
        if os.path.isdir(dialog_driver.SETTINGS):
            os.rmdir(dialog_driver.SETTINGS)
        dialog_driver.DialogTestCase.clear_folder()

    def test_each_message_is_named_by_its_title(self):
        def press_ok():
            window = find_window("dialog", TITLE)
            ok = [c for c in controls(window) if (c.getRoleName(), c.name) == ("push button", "OK")]
            ok[0].queryAction().doAction(0)

        cases = {
            # Nothing can be saved in a folder that is not there.
            ERROR_TITLE: (lambda: os.rmdir(dialog_driver.folder()), press_ok),
            # Nor read from a folder where the file should be.
            LOAD_ERROR_TITLE: (lambda: os.mkdir(dialog_driver.SETTINGS), lambda: None),
        }
        for title, (prepare, act) in cases.items():
            with self.subTest(title):
                prepare()
                process = start_program()
                try:
                    act()
                    find_window("alert", title)
                finally:
                    process.kill()
                    process.wait()
                    self.tearDown()


if __name__ == "__main__":
    dialog_driver.configure(*sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
