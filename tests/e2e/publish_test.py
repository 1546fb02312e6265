"""Two releases published one after the other exactly as tools/pack/README.md tells a maker (its
"The maker's release, step by step"), with Authenticode by a test certificate whose root the
prefix trusts: the web setup that a user kept from 1.0.0 reads the stable list, finds 1.1.0 and
hands over to its web setup, which installs 1.1.0; every installer passes WinVerifyTrust; the
signed full installer installs and the signed lean update updates it."""
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from harness import SETUP, run_setup, windows_path
from harness import signed_probe as probe
from products import PACK, UNINSTALL_KEY, files_under, make_product, record_webview2, reg_values, version_in, \
    wine_run, work_dir

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "https"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "pack"))
from server import HttpsServer  # noqa: E402
from signing import make_certificates, make_pkcs12  # noqa: E402

CERTS = Path(os.environ["QOR_HTTPS_CERTS"])
SIGNATURES = Path(__file__).resolve().parent.parent / "signatures"
PASSWORD = "test certificate password"


def release(product: Path, version: str, out: Path, base: str, p12: Path, *extra):
    """Step 3: pack release, the version's files under releases/VERSION, the list at its stable
    address. The test profile's product configuration names https://localhost/latest.json, not
    this server's port, so the list's address is given with --latest, as the steps allow."""
    subprocess.run([str(PACK), "release", "--quiet", "--setup", str(SETUP), "--from", str(product),
                    "--version", version, "--key", str(SIGNATURES / "test-updater.key"),
                    "--site", f"{base}/releases/{version}", "--latest", f"{base}/latest.json",
                    "--authenticode-pkcs12", str(p12), "--floats", "model/*.bin=64", "--level", "3",
                    "--out", str(out), *map(str, extra)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PACK_CERT_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH="1765000000"))


def publish(release_folder: Path, www: Path, version: str):
    """Step 5: the installers and their signatures into the version's folder, probe.bin at the
    root, and last latest.json at its stable address, replacing the previous one in one step."""
    folder = www / "releases" / version
    folder.mkdir(parents=True)
    for file in release_folder.iterdir():
        if file.name.startswith(f"QOR-{version}-"):
            shutil.copyfile(file, folder / file.name)
    shutil.copyfile(release_folder / "probe.bin", www / "probe.bin")
    shutil.copyfile(release_folder / "latest.json", www / "latest.json.new")
    (www / "latest.json.new").replace(www / "latest.json")


class TwoReleases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = work_dir("publish")
        cls.www = cls.dir / "www"
        cls.www.mkdir()
        cls.server = HttpsServer(cls.www, CERTS / "localhost.pem", CERTS / "localhost.key").start()
        certs = cls.dir / "certs"
        certs.mkdir()
        root, leaf, key = make_certificates(certs)
        p12 = make_pkcs12(certs, root, leaf, key, PASSWORD)
        subprocess.run(["openssl", "x509", "-in", str(root), "-outform", "DER", "-out", str(certs / "root.der")],
                       check=True, timeout=60)
        probe("trust", windows_path(certs / "root.der"))
        base = cls.server.base
        v1 = make_product(cls.dir / "v1", "1.0.0")
        v2 = make_product(cls.dir / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"])
        cls.r1, cls.r2 = cls.dir / "out" / "1.0.0", cls.dir / "out" / "1.1.0"
        release(v1, "1.0.0", cls.r1, base, p12)
        publish(cls.r1, cls.www, "1.0.0")
        # The web setup a user downloaded while 1.0.0 was the newest, and kept.
        cls.kept_web_setup = cls.dir / "QOR-Setup.exe"
        shutil.copyfile(cls.r1 / "QOR-1.0.0-setup.exe", cls.kept_web_setup)
        # The next release starts from the previous one's folder as pack wrote it.
        release(v2, "1.1.0", cls.r2, base, p12, "--previous", cls.r1)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        wine_run("reg", "delete", UNINSTALL_KEY, "/f")
        record_webview2(True)
        self.server.counts.clear()

    def publish_second(self):
        if not (self.www / "releases" / "1.1.0").exists():
            publish(self.r2, self.www, "1.1.0")

    def install(self, installer: Path, name: str, *args) -> Path:
        target = work_dir(name) / "QOR"
        run = run_setup(installer, ["/S", "/NS", "/D=" + windows_path(target), *args], timeout=300)
        self.assertEqual(run.code, 0, run.log)
        return target

    # The tests run in the order of their names: the second release is published in the second.
    def test_1_before_the_next_release_the_web_setup_installs_its_version(self):
        target = self.install(self.kept_web_setup, "publish-1")
        self.assertEqual(version_in(target), "QOR 1.0.0")
        self.assertEqual(self.server.counts["/releases/1.0.0/QOR-1.0.0-full.exe"], 1)

    def test_2_after_it_the_kept_web_setup_hands_over_to_the_new_one(self):
        self.publish_second()
        target = self.install(self.kept_web_setup, "publish-2")
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertIn("base/new.txt", files_under(target))
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.1.0")
        self.assertEqual((self.server.counts["/releases/1.1.0/QOR-1.1.0-setup.exe"],
                          self.server.counts["/releases/1.1.0/QOR-1.1.0-full.exe"],
                          self.server.counts["/releases/1.0.0/QOR-1.0.0-full.exe"]), (1, 1, 0))

    def test_3_signed_installers_are_trusted_and_install(self):
        self.publish_second()
        for folder, version in ((self.r1, "1.0.0"), (self.r2, "1.1.0")):
            for kind in ("full", "setup") + (("update",) if version == "1.1.0" else ()):
                with self.subTest(f"{version} {kind}"):
                    file = folder / f"QOR-{version}-{kind}.exe"
                    self.assertEqual(probe("verify", windows_path(file)), "trusted")
        target = self.install(self.r1 / "QOR-1.0.0-full.exe", "publish-3")
        self.assertEqual(version_in(target), "QOR 1.0.0")
        run = run_setup(self.r2 / "QOR-1.1.0-update.exe", ["/S", "/UPDATE"], timeout=300)
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertEqual(self.server.counts["/releases/1.1.0/QOR-1.1.0-full.exe"], 0)
        # The uninstaller the install wrote is unsigned (see tools/pack/README.md) and starts.
        self.assertEqual(probe("verify", windows_path(target / "uninstall.exe")), "WinVerifyTrust 0x800b0100")


if __name__ == "__main__":
    unittest.main()
