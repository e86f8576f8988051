"""`make screenshot`'s renderer: the dialog as filled from a given settings
file, into a PNG of the window.

Run on a private X display: screenshot_test.py SOURCE_DIR PROGRAM SETTINGS_FILE
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE = PROGRAM = SETTINGS = None


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", header[16:24])


class Screenshot(unittest.TestCase):
    def test_renders_the_window_filled_from_the_given_file(self):
        files = {
            "defaults": b"640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n",
            "changed": b"800\r\n600\r\n1\r\n1\r\n1\r\n150\r\n1\r\n",
        }
        pictures = {}
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in files.items():
                given, out = os.path.join(tmp, name + ".ini"), os.path.join(tmp, name + ".png")
                with open(given, "wb") as f:
                    f.write(data)
                subprocess.run(
                    (os.path.join(SOURCE, "scripts", "screenshot"), PROGRAM, SETTINGS, given, out),
                    check=True,
                    timeout=60,
                )
                width, height = png_size(out)
                # One row of controls above one row of buttons.
                self.assertGreater(width, 4 * height)
                self.assertGreaterEqual(height, 100 + 30)
                with open(out, "rb") as f:
                    pictures[name] = f.read()
            os.unlink(SETTINGS)
        self.assertNotEqual(pictures["defaults"], pictures["changed"])


if __name__ == "__main__":
    SOURCE, PROGRAM, SETTINGS = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
