"""Two writers of the settings file: another program, or a second dialog,
changes the file while the dialog is open. The first "OK" then writes
nothing and shows what changed; the controls the user left take the file's
values, and the next "OK" writes exactly the merged values.

Usage: two_writers_test.py PROGRAM SETTINGS_FILE [TEST_NAME...]
"""

import os
import sys
import time
import unittest

import dialog_driver
from dialog_driver import CHANGED_TITLE, read_settings, write_settings


def lines(*values):
    return b"".join(b"%d\r\n" % v for v in values)


OPENED_ON = lines(1, 2, 0, 1, 0, 200, 1)


def renamed_in(data):
    """Another program's save: a new file renamed over the old one."""
    fresh = dialog_driver.SETTINGS + ".other"
    with open(fresh, "wb") as f:
        f.write(data)
    os.rename(fresh, dialog_driver.SETTINGS)


def rewritten_in_place(data):
    with open(dialog_driver.SETTINGS, "r+b") as f:
        f.truncate()
        f.write(data)


class TwoWriters(dialog_driver.DialogTestCase):
    # Keys and toggles take their time; a key-activated check button
    # toggles up to 250 ms later.
    SETTLE = 0.4

    def tick_mirror(self, d):
        d.keys("Tab", "Tab", "space")  # from Largeur to Miroir
        time.sleep(self.SETTLE)

    def tick_scroll(self, d):
        d.keys("Tab", "Tab", "Tab", "Tab", "space")
        time.sleep(self.SETTLE)

    def ok_is_told(self, d):
        """The first "OK": the message, the window still there."""
        d.click("OK")
        d.find_window(CHANGED_TITLE)
        self.assertTrue(d.running(), "the dialog ended")

    def assertToldThenSaved(self, d, held, merged):
        """The first "OK" writes nothing over what the file holds (None: no
        file); once the message is closed, the next saves the merge."""
        self.ok_is_told(d)
        if held is None:
            self.assertFalse(os.path.exists(dialog_driver.SETTINGS))
        else:
            self.assertEqual(read_settings(), held)
        d.dismiss(CHANGED_TITLE)
        d.click("OK")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), merged)

    def test_another_programs_change_is_shown_then_kept(self):
        ways = {"a new file renamed in": renamed_in, "rewritten in place": rewritten_in_place}
        for name, change in ways.items():
            with self.subTest(name):
                write_settings(OPENED_ON)
                d = self.start()
                self.tick_mirror(d)
                theirs = lines(1, 768, 0, 1, 0, 200, 1)
                change(theirs)
                self.assertToldThenSaved(d, theirs, lines(1, 768, 1, 1, 0, 200, 1))

    def test_annuler_after_the_message_leaves_their_file(self):
        write_settings(OPENED_ON)
        d = self.start()
        self.tick_mirror(d)
        theirs = lines(1, 768, 0, 1, 0, 200, 1)
        renamed_in(theirs)
        self.ok_is_told(d)
        d.dismiss(CHANGED_TITLE)
        d.click("Annuler")
        self.assertEndsQuietly(d)
        self.assertEqual(read_settings(), theirs)

    def test_the_users_own_change_wins_over_the_files_and_the_rest_is_theirs(self):
        write_settings(OPENED_ON)
        d = self.start()
        d.keys("ctrl+a", "BackSpace")
        d.type("800")
        theirs = lines(1024, 2, 0, 1, 1, 200, 1)  # their width, and Scroll on
        renamed_in(theirs)
        self.assertToldThenSaved(d, theirs, lines(800, 2, 0, 1, 1, 200, 1))

    def test_a_third_writer_is_told_again(self):
        write_settings(OPENED_ON)
        d = self.start()
        self.tick_mirror(d)
        renamed_in(lines(1, 768, 0, 1, 0, 200, 1))
        self.ok_is_told(d)
        d.dismiss(CHANGED_TITLE)
        third = lines(5, 768, 0, 1, 0, 200, 1)
        renamed_in(third)
        self.assertToldThenSaved(d, third, lines(5, 768, 1, 1, 0, 200, 1))

    def test_a_file_removed_meanwhile_is_told_and_then_saved(self):
        write_settings(OPENED_ON)
        d = self.start()
        self.tick_mirror(d)
        os.unlink(dialog_driver.SETTINGS)
        # No values of a file that is gone: the window keeps all it showed.
        self.assertToldThenSaved(d, None, lines(1, 2, 1, 1, 0, 200, 1))

    def test_two_dialogs_keep_both_changes(self):
        write_settings(OPENED_ON)
        first = self.start()
        self.tick_mirror(first)
        # Both open on the same file; the keys go to one window at a time.
        second = self.start(beside=True)
        second.move_beside(first)
        first.click("OK")
        self.assertEndsQuietly(first)
        self.assertEqual(read_settings(), lines(1, 2, 1, 1, 0, 200, 1))
        second.focus(second.window)
        self.tick_scroll(second)
        self.assertToldThenSaved(second, lines(1, 2, 1, 1, 0, 200, 1), lines(1, 2, 1, 1, 1, 200, 1))


if __name__ == "__main__":
    dialog_driver.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
