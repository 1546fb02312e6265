"""Signed installers under Wine: an installer signed by osslsigncode (certificates made by
openssl for this run) starts like the unsigned one, WinVerifyTrust trusts it once the test root
is in the prefix's Root store, the uninstaller written from it is an unsigned program that
starts too, and a certificate table that lies leaves the file without a payload."""
import struct
import subprocess
import sys
import unittest
from pathlib import Path

from harness import SETUP, fresh_dir, run_setup, windows_path
from harness import signed_probe as probe
from payloads import append_payload, full_index, zstd_frame
from startup_test import NO_PAYLOAD, texts

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "pack"))
from signing import make_certificates, security_directory_at, sign  # noqa: E402


class SignedInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = fresh_dir("signed")
        root, leaf, key = make_certificates(cls.dir)
        cls.unsigned = append_payload(SETUP, cls.dir / "unsigned.exe", full_index("4.2.0"), zstd_frame(b"abc"))
        cls.signed = cls.dir / "signed.exe"
        sign(cls.unsigned, cls.signed, root, leaf, key)
        subprocess.run(["openssl", "x509", "-in", str(root), "-outform", "DER", "-out", str(cls.dir / "root.der")],
                       check=True, timeout=60)
        probe("trust", windows_path(cls.dir / "root.der"))

    def test_starts_like_the_unsigned_installer(self):
        run = run_setup(self.signed, ["/S"])
        self.assertTrue(any(t.startswith(f"Install 4.2.0 as {windows_path(self.signed)}: ") for t in texts(run)),
                        texts(run))

    def test_windows_trusts_the_signature(self):
        self.assertEqual(probe("verify", windows_path(self.signed)), "trusted")
        self.assertEqual(probe("verify", windows_path(self.unsigned)), "WinVerifyTrust 0x800b0100")  # no signature

    def test_uninstaller_is_an_unsigned_program_that_starts(self):
        target = self.dir / "uninstall.exe"
        self.assertEqual(probe("uninstaller", windows_path(self.signed), windows_path(target)), "written")
        image = target.read_bytes()
        self.assertEqual(struct.unpack_from("<II", image, security_directory_at(image)), (0, 0))
        # Unsigned, not a broken signature: WinVerifyTrust finds no signature at all.
        self.assertEqual(probe("verify", windows_path(target)), "WinVerifyTrust 0x800b0100")
        run = run_setup(target, ["/S"])
        self.assertTrue(any(t.startswith(f"Uninstall 4.2.0 as {windows_path(target)}: ") for t in texts(run)),
                        texts(run))

    def test_a_table_that_lies_leaves_no_payload(self):
        signed = self.signed.read_bytes()
        at = security_directory_at(signed)
        offset, size = struct.unpack_from("<II", signed, at)
        lying = bytearray(signed)
        struct.pack_into("<II", lying, at, offset, size + 8)
        cases = {"size": bytes(lying), "not at the end": signed + b"\0" * 8}
        for name, data in cases.items():
            with self.subTest(name):
                exe = self.dir / f"lies-{name.replace(' ', '-')}.exe"
                exe.write_bytes(data)
                run = run_setup(exe, ["/S"])
                self.assertEqual(run.code, 2)
                self.assertEqual(texts(run)[-1:], [NO_PAYLOAD])


if __name__ == "__main__":
    unittest.main()
