"""Signing, with a throw-away self-signed certificate: cpack signs every
program file and library it ships, the uninstaller, the installer and the
MSI, and osslsigncode verifies each signature; signed at SOURCE_DATE_EPOCH,
two builds give the same bytes; the signed installer still
installs under Wine (in scripts/run-in-wine's private prefix). The same key
as a PKCS#12 file signs too. Without a certificate nothing is signed.

Usage: signing_test.py BUILD_DIR UNSIGNED_PACKAGES SOURCE_DIR [TEST_NAME...]
"""

import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

BUILD = UNSIGNED = SOURCE = None
# The build's time as make gives it, or one of the test's own.
EPOCH = os.environ.get("SOURCE_DATE_EPOCH") or "1798761600"
SIGNER = "Mirtavelonquis test signer"
INSTALL_DIR = os.path.join(
    os.environ["WINEPREFIX"], "drive_c", "Program Files", "Mirtavelonquis Reglage"
)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def verify(path, certificate):
    return subprocess.run(
        ("osslsigncode", "verify", "-CAfile", certificate, "-in", path),
        capture_output=True,
        text=True,
    )


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cert = os.path.join(cls.tmp.name, "cert.pem")
        cls.key = os.path.join(cls.tmp.name, "key.pem")
        run(
            "openssl",
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            cls.key,
            "-out",
            cls.cert,
            "-days",
            "2",
            "-subj",
            "/CN=" + SIGNER,
            "-addext",
            "extendedKeyUsage=codeSigning",
        )
        # Signed twice, a few seconds apart, at the build's time.
        env = dict(os.environ, SIGNING_CERT=cls.cert, SIGNING_KEY=cls.key, SOURCE_DATE_EPOCH=EPOCH)
        cls.packages = os.path.join(cls.tmp.name, "packages")
        cls.again = os.path.join(cls.tmp.name, "packages-again")
        for folder in (cls.packages, cls.again):
            run(
                "cpack", "-B", folder, "--config", os.path.join(BUILD, "CPackConfig.cmake"), env=env
            )
            time.sleep(2)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def package(self, suffix, folder=None):
        found = glob.glob(os.path.join(folder or self.packages, "*" + suffix))
        self.assertEqual(len(found), 1, found)
        return found[0]

    def assertSigned(self, path):
        result = verify(path, self.cert)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        self.assertIn("Subject: /CN=" + SIGNER, result.stdout)

    def test_every_shipped_program_file_is_signed(self):
        with zipfile.ZipFile(self.package(".zip")) as z:
            z.extractall(os.path.join(self.tmp.name, "zip"))
        binaries = glob.glob(os.path.join(self.tmp.name, "zip", "**", "*.exe"), recursive=True)
        binaries += glob.glob(os.path.join(self.tmp.name, "zip", "**", "*.dll"), recursive=True)
        self.assertGreater(len(binaries), 20)
        for path in binaries:
            with self.subTest(os.path.basename(path)):
                self.assertSigned(path)

    def test_the_installer_and_the_msi_are_signed(self):
        for suffix in ("-setup.exe", ".msi"):
            with self.subTest(suffix):
                self.assertSigned(self.package(suffix))

    def test_signed_builds_reproduce_and_are_signed_at_the_builds_time(self):
        signed_at = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(int(EPOCH)))
        for suffix in ("-setup.exe", ".msi", ".zip"):
            with self.subTest(suffix):
                first, second = self.package(suffix), self.package(suffix, self.again)
                with open(first, "rb") as a, open(second, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "%s and %s differ" % (first, second))
                if suffix != ".zip":
                    result = verify(first, self.cert)
                    self.assertIn("Signing time: " + signed_at, result.stdout)

    def test_the_signed_installer_installs_a_signed_uninstaller(self):
        subprocess.run(
            ("wine", self.package("-setup.exe"), "/S"), check=True, capture_output=True, timeout=180
        )
        for name in (
            "Uninstall.exe",
            "bin/mirtavelonquis-reglage.exe",
            "bin/mirtavelonquis-reglage-save.exe",
        ):
            with self.subTest(name):
                self.assertSigned(os.path.join(INSTALL_DIR, name))

    def test_a_pkcs12_file_signs_too(self):
        bundle = os.path.join(self.tmp.name, "signer.p12")
        run(
            "openssl",
            "pkcs12",
            "-export",
            "-in",
            self.cert,
            "-inkey",
            self.key,
            "-out",
            bundle,
            "-passout",
            "pass:throw-away",
        )
        copy = os.path.join(self.tmp.name, "copy.exe")
        with open(self.package("-setup.exe", UNSIGNED), "rb") as f, open(copy, "wb") as out:
            out.write(f.read())
        password = os.path.join(self.tmp.name, "password")
        with open(password, "w") as f:
            f.write("throw-away")
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIGNING_")}
        run(
            "cmake",
            "-D",
            "FILE=" + copy,
            "-P",
            os.path.join(SOURCE, "packaging/windows/sign.cmake"),
            env=dict(env, SIGNING_PKCS12=bundle, SIGNING_PASSWORD_FILE=password),
        )
        self.assertSigned(copy)

    def test_nothing_is_signed_without_a_certificate(self):
        for suffix in ("-setup.exe", ".msi"):
            with self.subTest(suffix):
                result = verify(self.package(suffix, UNSIGNED), self.cert)
                self.assertNotEqual(result.returncode, 0)
                self.assertRegex(
                    result.stdout + result.stderr, r"(No signature found|has no signature)"
                )


if __name__ == "__main__":
    BUILD, UNSIGNED, SOURCE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
