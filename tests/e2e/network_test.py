"""Silent runs of the real setup.exe under Wine that go online: lean updates, web setups and
their mirrors, a newer web setup taking over, and a missing WebView2 runtime, against the local
HTTPS server (its test CA trusted in the prefix), with installers signed by the real minisign."""
import base64
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path

from harness import SETUP, run_setup, wait_until, windows_path
from products import (UNINSTALL_KEY, WEBVIEW2_KEY, files_under, make_product, pack_full, record_webview2, reg_values,
                      temp_folder, version_in, wine_run, work_dir)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "https"))
from server import HttpsServer  # noqa: E402

PACK = Path(os.environ["QOR_PACK"])
CERTS = Path(os.environ["QOR_HTTPS_CERTS"])
CODESIGN = Path(os.environ["QOR_CODESIGN_DIR"])
# install_probe INSTALLER FOLDER POINT: the install operation ended at its POINT-th fault point
# (exit code 77), as a power cut ends the setup.
# (Other test files import this module for its server and signatures: only this file's own run
# sets it.)
INSTALL_PROBE = os.environ.get("QOR_INSTALL_PROBE")
UPDATER_KEY = Path(__file__).resolve().parent.parent / "signatures" / "test-updater.key"
# The test build's WebView2 link (cmake/config.cmake): a fixed local port.
WEBVIEW2_PORT = 47613
V2_FILES = ["base/new.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]


def signature(file: Path, version: str) -> str:
    """The base64 text of a minisign signature of file, made with the test updater key, as
    latest.json carries it."""
    sig = file.with_name(file.name + ".minisig")
    trusted = f"timestamp:1700000000\tfile:{file.name}\thashed\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(UPDATER_KEY), "-x", str(sig), "-t", trusted, "-m", str(file)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return base64.b64encode(sig.read_bytes()).decode()


def offer(server, path: str, file: Path, version: str):
    return {"url": f"{server.base}/{path}", "signature": signature(file, version), "size": file.stat().st_size}


def count(server, path: str) -> int:
    return server.counts["/" + path]


def same_tree(test: unittest.TestCase, target: Path, release: Path):
    """target holds exactly release's files, byte for byte, and uninstall.exe, whose index lists
    every file of the release."""
    files = files_under(release)
    test.assertEqual(files_under(target), sorted(files + ["uninstall.exe"]))
    for rel in files:
        test.assertEqual((target / rel).read_bytes(), (release / rel).read_bytes(), rel)
    data = (target / "uninstall.exe").read_bytes()
    index_offset, index_length, _, magic = struct.unpack("<QQQ8s", data[-32:])
    test.assertEqual(magic, b"OVOPACK1")
    index = json.loads(data[index_offset:index_offset + index_length])
    test.assertEqual(sorted(e["path"] for e in index["files"]), files)


def patched_product(folder: Path, version: str, data: bytes) -> Path:
    """make_product with qor.exe's DOS stub text naming the version (the same size, so the rest of
    the double stays byte for byte) and base/data.bin holding data."""
    product = make_product(folder, version, extra={"base/data.bin": data}, drop=["base/old.txt"])
    exe = bytearray((product / "qor.exe").read_bytes())
    stub = b"This program cannot be run in DOS mode"
    at = exe.find(stub)
    assert at > 0, "no DOS stub in the double"
    exe[at:at + len(stub)] = f"QOR {version} cannot be run in DOS".ljust(len(stub)).encode()
    (product / "qor.exe").write_bytes(bytes(exe))
    return product


class Online(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = work_dir("online")
        cls.www = cls.dir / "www"
        cls.www.mkdir()
        cls.v1 = make_product(cls.dir / "v1", "1.0.0")
        cls.v2 = make_product(cls.dir / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"])
        cls.full1 = pack_full(cls.v1, "1.0.0", cls.dir / "QOR-Setup-1.0.0.exe", SETUP)
        cls.full2 = pack_full(cls.v2, "1.1.0", cls.www / "full-1.1.0.exe", SETUP)
        cls.server = HttpsServer(cls.www, CERTS / "localhost.pem", CERTS / "localhost.key").start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        wine_run("reg", "delete", UNINSTALL_KEY, "/f")
        record_webview2(True)
        self.server.counts.clear()

    def install_v1(self, name: str) -> Path:
        target = work_dir(name) / "QOR"
        run = run_setup(self.full1, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        return target

    def pack(self, *args):
        subprocess.run([str(PACK), *map(str, args)], check=True, stdout=subprocess.DEVNULL)

    def lean(self, name: str, url: str, mirror: str, old=None, new=None, full=None) -> Path:
        out = self.dir / f"{name}.exe"
        old, new, full = old or self.v1, new or self.v2, full or self.full2
        sig = full.with_name(full.name + ".minisig")
        signature(full, "1.1.0")
        self.pack("lean", "--setup", SETUP, "--old", old, "--from", new, "--version", "1.1.0",
                  "--full-url", url, "--full-mirror", mirror, "--full-signature", sig, "--full-file", full,
                  "--out", out)
        return out

    def patched_releases(self):
        """1.0.0 and 1.1.0 of a product whose qor.exe and base/data.bin (20000 random bytes) differ
        by a few bytes, whose base/new.txt is new and model/weights.bin kept; the lean update
        between them (by pack lean, which patches by default) and 1.1.0's full installer."""
        if not hasattr(self, "_patched"):
            data = random.Random(35).randbytes(20000)
            edited = data[:7000] + b"edited in 1.1.0" + data[7010:15000] + bytes([data[15000] ^ 0xFF]) + data[15001:]
            old = patched_product(self.dir / "p1", "1.0.0", data)
            new = patched_product(self.dir / "p2", "1.1.0", edited)
            (new / "base" / "new.txt").write_bytes(b"new in 1.1.0\n")
            full1 = pack_full(old, "1.0.0", self.dir / "QOR-Setup-patched-1.0.0.exe", SETUP)
            full2 = pack_full(new, "1.1.0", self.www / "full-patched-1.1.0.exe", SETUP)
            url = f"{self.server.base}/full-patched-1.1.0.exe"
            lean = self.lean("lean-patched", url, url, old, new, full2)
            # What the update carries, as pack inspect lists it: each section's paths.
            out = subprocess.run([str(PACK), "inspect", str(lean)], check=True, stdout=subprocess.PIPE, text=True)
            listed, sections, section = out.stdout.split("\n"), {}, None
            for line in listed:
                if (m := re.fullmatch(r"(files|kept|patched): \d+", line)):
                    section = sections.setdefault(m.group(1), [])
                elif line.startswith("  ") and section is not None:
                    section.append(line.split()[0])
                else:
                    section = None
            files, kept, patched = (sections.get(k, []) for k in ("files", "kept", "patched"))
            self.assertIn("kind: lean update with patches", listed)
            self.assertTrue({"qor.exe", "base/data.bin"} <= set(patched), out.stdout)
            self.assertIn("base/new.txt", files)
            self.assertNotIn("base/new.txt", patched)
            self.assertIn("model/weights.bin", kept)
            type(self)._patched = (old, new, full1, lean)
        return self._patched

    def install(self, name: str, full: Path) -> Path:
        target = work_dir(name) / "QOR"
        run = run_setup(full, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        return target

    def test_patched_lean_update_installs_from_the_installed_copy(self):
        old, new, full1, lean = self.patched_releases()
        target = self.install("lean-patched", full1)
        same_tree(self, target, old)
        run = run_setup(lean, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        same_tree(self, target, new)
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.1.0")
        self.assertEqual(count(self.server, "full-patched-1.1.0.exe"), 0)

    def test_patched_lean_update_cut_short_before_its_commit_installs_again_without_a_download(self):
        # The update ended mid-swap: base/data.bin, a base, waits in ~setup-old, and no commit
        # marker was written. The next run's settle undoes the swap, which leaves exactly 1.0.0,
        # the copy the update was made for: run again, it needs nothing from the network.
        old, new, full1, lean = self.patched_releases()
        target = self.install("lean-patched-cut", full1)
        whole = self.dir / "lean-patched-cut-1.0.0"
        shutil.rmtree(whole, ignore_errors=True)
        shutil.copytree(target, whole)
        cut = None
        for point in range(1, 200):
            shutil.rmtree(target)
            shutil.copytree(whole, target)
            code = wine_run(Path(INSTALL_PROBE), windows_path(lean), windows_path(target), point).returncode
            if code != 77:
                break
            if ((target / "~setup-old" / "base" / "data.bin").exists()
                    and not (target / "~setup-new" / ".qor-committed").exists()):
                cut = point
                break
        self.assertIsNotNone(cut, "no cut left base/data.bin in ~setup-old before the commit")
        run = run_setup(lean, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        same_tree(self, target, new)
        self.assertEqual(count(self.server, "full-patched-1.1.0.exe"), 0,
                         f"cut at point {cut}: the full installer was fetched\n" + "\n".join(run.log))

    def test_patched_lean_update_with_a_changed_base_fetches_the_full_installer(self):
        old, new, full1, lean = self.patched_releases()

        def one_byte(path: Path):
            data = bytearray(path.read_bytes())
            data[100] ^= 0x01
            path.write_bytes(bytes(data))

        for how, change in (("altered", one_byte), ("deleted", Path.unlink)):
            with self.subTest(how):
                self.server.counts.clear()
                wine_run("reg", "delete", UNINSTALL_KEY, "/f")
                target = self.install(f"lean-patched-{how}", full1)
                change(target / "base" / "data.bin")
                run = run_setup(lean, ["/S", "/UPDATE"])
                self.assertEqual(run.code, 0, run.log)
                same_tree(self, target, new)
                self.assertEqual(count(self.server, "full-patched-1.1.0.exe"), 1)

    def test_lean_update_that_fits_downloads_nothing(self):
        target = self.install_v1("lean-fits")
        lean = self.lean("lean-fits", f"{self.server.base}/full-1.1.0.exe", f"{self.server.base}/full-1.1.0.exe")
        run = run_setup(lean, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertEqual(count(self.server, "full-1.1.0.exe"), 0)

    def test_lean_update_without_the_kept_files_fetches_the_full_installer_from_a_mirror(self):
        target = self.install_v1("lean-fetch")
        (target / "model" / "weights.bin").write_bytes(b"changed by the user")
        lean = self.lean("lean-fetch", f"{self.server.base}/~404/full-1.1.0.exe", f"{self.server.base}/full-1.1.0.exe")
        run = run_setup(lean, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertEqual((target / "model" / "weights.bin").read_bytes(), (self.v2 / "model" / "weights.bin").read_bytes())
        self.assertEqual((count(self.server, "~404/full-1.1.0.exe"), count(self.server, "full-1.1.0.exe")), (1, 1))

    def publish(self, name: str, document: dict) -> str:
        """Writes www/name; the platform entry, which every document must have, is the full one."""
        document = dict(document, platforms={"windows-x86_64": document["full"]})
        (self.www / name).write_text(json.dumps(document))
        return f"{self.server.base}/{name}"

    def web(self, name: str, version: str, latest: str, mirrors=()) -> Path:
        out = self.www / f"{name}.exe"
        extra = [a for m in mirrors for a in ("--mirror", m)]
        self.pack("web", "--setup", SETUP, "--version", version, "--latest", latest, *extra,
                  "--full-file", self.full2, "--out", out)
        return out

    def test_web_setup_installs_from_the_first_endpoint_that_answers(self):
        latest = self.publish("web-latest.json", {"version": "1.1.0", "full": offer(self.server, "full-1.1.0.exe",
                                                                                      self.full2, "1.1.0")})
        web = self.web("web-1.1.0", "1.1.0", f"{self.server.base}/~404/latest.json", [latest])
        target = work_dir("web") / "QOR"
        run = run_setup(web, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.1.0")
        self.assertEqual(count(self.server, "full-1.1.0.exe"), 1)

    def test_stalled_or_trickling_installers_fail_and_leave_nothing(self):
        # The test build's time-outs shortened to 3 s: the setup's own watchdog, not WinINet's.
        temp = temp_folder()
        for name, path, error in (("stall-head", "~stall/600/full-1.1.0.exe", "no answer in 3 s"),
                                  ("stall-body", "~stall-body/600/full-1.1.0.exe", "no data for 3 s"),
                                  ("trickle", "~trickle/400/full-1.1.0.exe",
                                   "slower than 512 bytes a second for 6 s")):
            with self.subTest(name):
                full = dict(offer(self.server, "full-1.1.0.exe", self.full2, "1.1.0"),
                            url=f"{self.server.base}/{path}")
                web = self.web(f"{name}-web", "1.1.0", self.publish(f"{name}.json", {"version": "1.1.0", "full": full}))
                target = work_dir(name) / "QOR"
                run = run_setup(web, ["/S", "/NS", "/UPDATED", "/D=" + windows_path(target)],
                                env={"QOR_TEST_TRANSFER_TIMEOUT_MS": "3000"})
                self.assertEqual(run.code, 2, run.log)
                text = "\n".join(run.log)
                self.assertIn(f"download of {full['url']} failed after ", text)
                self.assertIn(f" bytes: {error}", text)
                self.assertFalse(target.exists())
                pid = re.search(r"\[(\d+)\]", run.log[0]).group(1)
                leftover = temp / f"qor-web-setup-{pid}"
                self.assertTrue(wait_until(lambda: not leftover.exists()), leftover)

    def newer_web_setup(self, name: str, newer_latest: str) -> Path:
        """A web setup 1.0.0 whose latest.json offers 1.1.0 and a newer web setup 1.1.0 that reads
        newer_latest."""
        newer = self.web(f"{name}-newer", "1.1.0", newer_latest)
        full = offer(self.server, "full-1.1.0.exe", self.full2, "1.1.0")
        setup = offer(self.server, newer.name, newer, "1.1.0")
        latest = self.publish(f"{name}.json", {"version": "1.1.0", "full": full, "setup": setup})
        return self.web(f"{name}-old", "1.0.0", latest)

    def test_newer_web_setup_takes_over_and_its_exit_code_is_passed_on(self):
        full = offer(self.server, "full-1.1.0.exe", self.full2, "1.1.0")
        good = self.publish("newer-good.json", {"version": "1.1.0", "full": full})
        old = self.newer_web_setup("takes-over", good)
        target = work_dir("newer") / "QOR"
        run = run_setup(old, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        text = "\n".join(run.log)
        self.assertIn(f"installer 1.0.0 is older than 1.1.0, fetching it from {self.server.base}/takes-over-newer.exe",
                      text)
        self.assertIn("the newer installer exited with 0", text)
        self.assertEqual(files_under(target), V2_FILES)
        # The newer setup was started with "/UPDATED" and the older one's own arguments.
        self.assertTrue(any("Install 1.1.0 as " in line and "silent: true" in line and "updated: true" in line
                            for line in run.log), text)

        # A newer setup that fails: its exit code is the older one's.
        old = self.newer_web_setup("fails", f"{self.server.base}/~404/newer.json")
        target = work_dir("newer-fails") / "QOR"
        run = run_setup(old, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 2, run.log)
        self.assertIn("the newer installer exited with 2", "\n".join(run.log))
        self.assertFalse(target.exists())

    def test_newer_setup_check_near_misses(self):
        full = offer(self.server, "full-1.1.0.exe", self.full2, "1.1.0")
        temp = temp_folder()

        # A "setup" entry that is a full installer: refused, its folder removed, the own flow goes on.
        old = self.web("near-full-old", "1.0.0", self.publish("near-full.json",
                                                              {"version": "1.1.0", "full": full, "setup": full}))
        target = work_dir("near-full") / "QOR"
        run = run_setup(old, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        text = "\n".join(run.log)
        self.assertIn(f"download of {full['url']} refused: not a small installer of that version", text)
        self.assertEqual(version_in(target), "QOR 1.1.0")
        self.assertEqual(count(self.server, "full-1.1.0.exe"), 2, "once as the setup, once as the full installer")
        pid = re.search(r"\[(\d+)\]", run.log[0]).group(1)
        self.assertFalse((temp / f"qor-setup-newer-{pid}").exists())

        # An equal version: nothing is fetched for the check.
        self.server.counts.clear()
        newer = self.web("near-equal-newer", "1.1.0", f"{self.server.base}/~404/unused.json")
        setup = offer(self.server, newer.name, newer, "1.1.0")
        same = self.web("near-equal-own", "1.1.0", self.publish("near-equal.json",
                                                                {"version": "1.1.0", "full": full, "setup": setup}))
        target = work_dir("near-equal") / "QOR"
        run = run_setup(same, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(count(self.server, newer.name), 0)
        self.assertNotIn("is older than", "\n".join(run.log))

        # A newer setup whose exit code does not fit the setup's own: passed on as 2.
        stand_in = self.www / "exit-300.exe"
        self.pack("web", "--setup", os.environ["QOR_EXIT_CODE_EXE"], "--version", "1.1.0", "--latest", f"{self.server.base}/x.json",
                  "--full-file", self.full2, "--out", stand_in)
        old = self.web("near-exit-old", "1.0.0", self.publish("near-exit.json", {
            "version": "1.1.0", "full": full, "setup": offer(self.server, stand_in.name, stand_in, "1.1.0")}))
        target = work_dir("near-exit") / "QOR"
        run = run_setup(old, ["/S", "/NS", "/D=" + windows_path(target)], env={"QOR_EXIT_CODE": "300"})
        self.assertEqual(run.code, 2, run.log)
        self.assertIn("the newer installer exited with 300", "\n".join(run.log))
        self.assertFalse(target.exists())

    def test_updated_web_setup_never_looks_for_a_newer_one(self):
        full = offer(self.server, "full-1.1.0.exe", self.full2, "1.1.0")
        old = self.newer_web_setup("updated", self.publish("updated-newer.json", {"version": "1.1.0", "full": full}))
        target = work_dir("updated") / "QOR"
        run = run_setup(old, ["/S", "/NS", "/UPDATED", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(count(self.server, "updated-newer.exe"), 0)
        self.assertEqual(version_in(target), "QOR 1.1.0")


class MissingWebView2(unittest.TestCase):
    """The test build fetches the bootstrapper from localhost:47613; Microsoft's signer name is
    checked (see the design notes on what Wine's trust check refuses)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = work_dir("webview2")
        cls.www = cls.dir / "www"
        (cls.www / "fwlink" / "p").mkdir(parents=True)
        product = make_product(cls.dir / "product", "1.0.0")
        cls.setup = pack_full(product, "1.0.0", cls.dir / "QOR-Setup.exe", SETUP)
        cls.server = HttpsServer(cls.www, CERTS / "localhost.pem", CERTS / "localhost.key", WEBVIEW2_PORT).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def serve(self, signed: str):
        shutil.copyfile(CODESIGN / f"{signed}.exe", self.www / "fwlink" / "p" / "index")

    def setUp(self):
        wine_run("reg", "delete", UNINSTALL_KEY, "/f")
        record_webview2(False)

    def test_signed_bootstrapper_runs_and_the_install_goes_on(self):
        self.serve("ms")
        target = work_dir("webview2-signed") / "QOR"
        run = run_setup(self.setup, ["/S", "/NS", "/D=" + windows_path(target)], env={"QOR_DOUBLE_PV": "120.0.1.2"})
        self.assertEqual(run.code, 0, run.log)
        self.assertIn("WebView2 missing, installing it", "\n".join(run.log))
        self.assertEqual(reg_values(WEBVIEW2_KEY)["pv"], "120.0.1.2")
        self.assertEqual(files_under(target)[-1], "uninstall.exe")

    def test_unsigned_or_other_signer_is_refused_and_nothing_is_installed(self):
        for signed in ("unsigned", "other"):
            with self.subTest(signed):
                self.serve(signed)
                target = work_dir(f"webview2-{signed}") / "QOR"
                run = run_setup(self.setup, ["/S", "/NS", "/D=" + windows_path(target)],
                                env={"QOR_DOUBLE_PV": "120.0.1.2"})
                self.assertEqual(run.code, 2, run.log)
                self.assertTrue(any("WebView2 bootstrapper refused: " in line for line in run.log), run.log)
                self.assertEqual(run.log[-1].split("] ", 1)[1],
                                 "установщик WebView2 не прошёл проверку подписи Microsoft")
                self.assertIsNone(reg_values(WEBVIEW2_KEY))
                self.assertFalse(target.exists())


if __name__ == "__main__":
    unittest.main()
