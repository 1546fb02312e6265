"""A maker's release made by `pack release`, published on the local HTTPS server (its test CA
trusted in the prefix) and used as users will: the web setup installs from the main host, or
from the mirror when the main host has no latest.json; the product's update path reads
latest.json, checks the signature of its "windows-x86_64" entry (the lean update) and runs it;
a lean update that finds the kept files changed fetches the full installer it names."""
import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import unittest
import urllib.request
from pathlib import Path

from harness import SETUP, run_setup, windows_path
from products import UNINSTALL_KEY, files_under, make_product, record_webview2, reg_values, version_in, wine_run, \
    work_dir

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "https"))
from server import HttpsServer  # noqa: E402

PACK = Path(os.environ["QOR_PACK"])
CERTS = Path(os.environ["QOR_HTTPS_CERTS"])
SIGNATURES = Path(__file__).resolve().parent.parent / "signatures"
V1_FILES = ["base/old.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]
V2_FILES = ["base/new.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]


def release(product: Path, version: str, out: Path, site: str, mirror: str, *extra):
    subprocess.run([str(PACK), "release", "--quiet", "--setup", str(SETUP), "--from", str(product),
                    "--version", version, "--key", str(SIGNATURES / "test-updater.key"), "--site", site,
                    "--mirror-site", mirror, "--latest", f"{site}/latest.json", "--latest", f"{mirror}/latest.json", "--floats", "model/*.bin=64", "--level", "3", "--timestamp",
                    "1765000000", "--out", str(out), *map(str, extra)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def publish_mirror(release_folder: Path, mirror_folder: Path):
    """What the maker uploads to the first mirror: the files, and latest.mirror-1.json as latest.json."""
    shutil.copytree(release_folder, mirror_folder)
    (mirror_folder / "latest.mirror-1.json").replace(mirror_folder / "latest.json")


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = work_dir("release")
        cls.www = cls.dir / "www"
        cls.www.mkdir()
        cls.server = HttpsServer(cls.www, CERTS / "localhost.pem", CERTS / "localhost.key").start()
        base = cls.server.base
        cls.v1 = make_product(cls.dir / "v1", "1.0.0")
        cls.v2 = make_product(cls.dir / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"])
        release(cls.v1, "1.0.0", cls.www / "r1", f"{base}/r1", f"{base}/m1")
        publish_mirror(cls.www / "r1", cls.www / "m1")
        release(cls.v2, "1.1.0", cls.www / "r2", f"{base}/r2", f"{base}/m2", "--previous", cls.www / "r1")
        publish_mirror(cls.www / "r2", cls.www / "m2")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        wine_run("reg", "delete", UNINSTALL_KEY, "/f")
        record_webview2(True)
        self.server.counts.clear()

    def install_with_web_setup(self, name: str) -> Path:
        target = work_dir(name) / "QOR"
        run = run_setup(self.www / "r1" / "QOR-1.0.0-setup.exe", ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V1_FILES)
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.0.0")
        return target

    def test_web_setup_installs_from_the_main_host(self):
        self.install_with_web_setup("release-web")
        # latest.json may be read twice: once for the newer-setup check, once for the install.
        self.assertGreaterEqual(self.server.counts["/r1/latest.json"], 1)
        self.assertEqual((self.server.counts["/r1/QOR-1.0.0-full.exe"], self.server.counts["/m1/latest.json"],
                          self.server.counts["/m1/QOR-1.0.0-full.exe"]), (1, 0, 0))

    def test_web_setup_installs_from_the_mirror_when_the_main_host_has_no_list(self):
        hidden = self.www / "r1" / "latest.hidden"
        (self.www / "r1" / "latest.json").replace(hidden)
        try:
            self.install_with_web_setup("release-mirror")
        finally:
            hidden.replace(self.www / "r1" / "latest.json")
        self.assertGreaterEqual(self.server.counts["/m1/latest.json"], 1)
        self.assertEqual((self.server.counts["/m1/QOR-1.0.0-full.exe"], self.server.counts["/r1/QOR-1.0.0-full.exe"]),
                         (1, 0))

    def offered_update(self) -> Path:
        """What the product's updater does: latest.json over HTTPS, its "windows-x86_64" file, the
        signature of latest.json checked by stock minisign with the updater key."""
        context = ssl.create_default_context(cafile=str(CERTS / "ca.pem"))
        read = lambda url: urllib.request.urlopen(url, context=context, timeout=60).read()  # noqa: E731
        latest = json.loads(read(f"{self.server.base}/r2/latest.json"))
        self.assertEqual(latest["version"], "1.1.0")
        entry = latest["platforms"]["windows-x86_64"]
        self.assertEqual(entry["url"], f"{self.server.base}/r2/QOR-1.1.0-update.exe")
        update = self.dir / "downloaded-update.exe"
        update.write_bytes(read(entry["url"]))
        self.assertEqual(update.stat().st_size, entry["size"])
        signature = self.dir / "downloaded-update.exe.minisig"
        signature.write_bytes(base64.b64decode(entry["signature"]))
        checked = subprocess.run(["minisign", "-V", "-p", str(SIGNATURES / "test-updater.pub"), "-m", str(update),
                                  "-x", str(signature)], stdout=subprocess.PIPE, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("\tversion:1.1.0", checked.stdout)
        return update

    def test_lean_update_from_latest_json_updates_the_installed_copy(self):
        target = self.install_with_web_setup("release-update")
        run = run_setup(self.offered_update(), ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.1.0")
        self.assertEqual(self.server.counts["/r2/QOR-1.1.0-full.exe"], 0)

    def test_lean_update_without_the_kept_files_fetches_the_released_full_installer(self):
        target = self.install_with_web_setup("release-update-full")
        (target / "model" / "weights.bin").write_bytes(b"changed by the user")
        run = run_setup(self.offered_update(), ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual((target / "model" / "weights.bin").read_bytes(),
                         (self.v2 / "model" / "weights.bin").read_bytes())
        self.assertEqual(self.server.counts["/r2/QOR-1.1.0-full.exe"], 1)


if __name__ == "__main__":
    unittest.main()
