"""Links inside the install folder, and the cleanup after an uninstall, with the real setup.exe
under Wine.

The user moved a folder of the installed copy elsewhere (the same volume, or another one) and
linked it back. Wine 8 shows such a Unix link as a folder with the reparse-point attribute, but
renames and deletes what it points at, never the link itself, and shows a Unix link to a file
as that file (src/common/README.md). So under Wine an upgrade that needs a folder where a link
is, or places a file where a file link is, stops before it changes anything, and
the link, what it points at and the installed copy stay exactly as they were; once the link is
gone, the upgrade goes through. On Windows the link would be moved aside as itself: that path
is proved natively (src/install/journal_test.cpp). In every case nothing behind a link changes,
whatever the setup does: install, upgrade, stale files, uninstall, cleanup after exit.
"""
import os
import shutil
import subprocess
import unittest
from pathlib import Path

from harness import SETUP, LogWatch, run_setup, wait_until, wine_env, windows_path
from products import forget_every_copy, make_product, pack_full, record_webview2, work_dir

HOLD_FILE = Path(os.environ["QOR_HOLD_FILE"])
V1_FILES = ["base/old.txt", "base/version.txt", "data/deep/held.bin", "extras/x.bin", "model/weights.bin", "qor.exe",
            "uninstall.exe"]
V2_FILES = ["base/new.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]


def installers(d: Path, setup: Path):
    """1.0.0 with extras/x.bin and data/deep/held.bin, and 1.1.0 without them, with base/new.txt
    and a changed model/weights.bin."""
    v1 = pack_full(make_product(d / "v1", "1.0.0", extra={"extras/x.bin": b"extra 1.0.0\n",
                                                          "data/deep/held.bin": b"held\n"}),
                   "1.0.0", d / "QOR-Setup-1.0.0.exe", setup)
    v2 = make_product(d / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"])
    (v2 / "model" / "weights.bin").write_bytes(b"QORMODEL" + bytes(56) + bytes(range(255, -1, -1)) * 64)
    return v1, pack_full(v2, "1.1.0", d / "QOR-Setup-1.1.0.exe", setup)


def snapshot(root: Path):
    """Every file with its bytes, every folder, and every link with its target (never entered)."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root, followlinks=False):
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            rel = path.relative_to(root).as_posix()
            if path.is_symlink():
                seen[rel] = "-> " + os.readlink(path)
            elif path.is_dir():
                seen[rel] = "/"
            else:
                seen[rel] = path.read_bytes()
    return seen


def files_of(root: Path):
    """The files below root, sorted, and its links shown as "name ->"."""
    return sorted(rel + " ->" if isinstance(value, str) else rel
                  for rel, value in snapshot(root).items() if value != "/")


def link_elsewhere(entry: Path, elsewhere: Path):
    """Moves a folder to elsewhere (a file into it), adds a file of the user's there, and links
    the entry to what was moved."""
    shutil.rmtree(elsewhere, ignore_errors=True)
    elsewhere.parent.mkdir(parents=True, exist_ok=True)
    if entry.is_dir():
        shutil.copytree(entry, elsewhere)
        shutil.rmtree(entry)
        moved = elsewhere
    else:
        elsewhere.mkdir()
        moved = elsewhere / entry.name
        shutil.copyfile(entry, moved)
        entry.unlink()
    (elsewhere / "user.txt").write_bytes(b"the user's own file\n")
    os.symlink(moved, entry)


def other_volume(name: str):
    """A folder on another file system than the work folder, or None when there is none here."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.stat(shm).st_dev != os.stat(Path(__file__).parent).st_dev:
        return shm / f"qor-e2e-{os.getpid()}-{name}"
    return None


class LinksInTheInstallFolder(unittest.TestCase):
    def setUp(self):
        forget_every_copy()
        record_webview2(True)
        self.outside = []

    def tearDown(self):
        for path in self.outside:
            shutil.rmtree(path, ignore_errors=True)

    def cases(self, d: Path):
        """What is linked (a folder where the new release needs one, a file where a new file
        goes) and where it points."""
        cases = [("model", "the same volume", d / "elsewhere"), ("base/version.txt", "the same volume", d / "files")]
        shm = other_volume(d.name)
        if shm:
            cases.append(("model", "another volume", shm))
            self.outside.append(shm)
        return cases

    def test_upgrade_over_a_link_changes_nothing_and_goes_once_the_link_is_gone(self):
        d = work_dir("needs-folder")
        v1, v2 = installers(d, SETUP)
        for linked, where, elsewhere in self.cases(d):
            with self.subTest(linked=linked, where=where):
                target = d / "QOR"
                shutil.rmtree(target, ignore_errors=True)
                args = ["/S", "/NS", "/D=" + windows_path(target)]
                self.assertEqual(run_setup(v1, args).code, 0)
                link_elsewhere(target / linked, elsewhere)
                outside, installed = snapshot(elsewhere), snapshot(target)

                run = run_setup(v2, args)
                self.assertEqual(run.code, 2, run.log)
                self.assertIn("Файлы не встали на место", "\n".join(run.log))
                # Refused for the link, before anything moved: not a rename that failed midway.
                self.assertIn("a link that opens as its target cannot be moved", "\n".join(run.log))
                self.assertEqual(snapshot(elsewhere), outside, "nothing behind the link changes")
                self.assertEqual(snapshot(target), installed, "the installed copy and its link stay as they were")

                # Run again, the same: a refusal leaves nothing that blocks the next run.
                self.assertEqual(run_setup(v2, args).code, 2)
                self.assertEqual(snapshot(elsewhere), outside)
                self.assertEqual(snapshot(target), installed)

                os.unlink(target / linked)  # the user takes the link away: the upgrade goes through
                run = run_setup(v2, args)
                self.assertEqual(run.code, 0, run.log)
                self.assertEqual(files_of(target), V2_FILES)
                self.assertEqual(snapshot(elsewhere), outside)

    def test_stale_files_behind_a_link_are_left_with_the_link(self):
        d = work_dir("stale")
        v1, v2 = installers(d, SETUP)
        target = d / "QOR"
        args = ["/S", "/NS", "/D=" + windows_path(target)]
        self.assertEqual(run_setup(v1, args).code, 0)
        elsewhere = d / "elsewhere"
        link_elsewhere(target / "extras", elsewhere)
        outside = snapshot(elsewhere)

        run = run_setup(v2, args)
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual(snapshot(elsewhere), outside, "the stale file behind the link stays")
        # Wine cannot delete a Unix link: it stays, with what it points at, and the log says so.
        self.assertEqual(files_of(target), sorted(V2_FILES + ["extras ->"]))
        self.assertTrue(any("stale " in line and "extras" in line and "not removed" in line for line in run.log),
                        run.log)

    def test_uninstall_leaves_what_links_point_at_and_the_cleanup_removes_emptied_folders(self):
        d = work_dir("uninstall")
        v1, _ = installers(d, SETUP)
        target = d / "QOR"
        self.assertEqual(run_setup(v1, ["/S", "/NS", "/D=" + windows_path(target)]).code, 0)
        elsewhere, files = d / "elsewhere", d / "files"
        link_elsewhere(target / "model", elsewhere)
        link_elsewhere(target / "base" / "version.txt", files)
        outside = snapshot(elsewhere), snapshot(files)

        # Another program keeps data/deep/held.bin open while the uninstall runs: the uninstall
        # defers it, and lets go of it once the deferral is logged.
        hold = d / "hold"
        hold.mkdir()
        holder = subprocess.Popen(["wine", str(HOLD_FILE), windows_path(target / "data" / "deep" / "held.bin"),
                                   "300000"], cwd=hold, env=wine_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until((hold / "file-held.txt").exists), "the holder did not open the file")
            watch = LogWatch()
            uninstaller = subprocess.Popen(["wine", str(target / "uninstall.exe"), "/S"], env=wine_env(),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            deferred = wait_until(lambda: any("held.bin not removed, after exit then" in line
                                              for line in watch.lines()))
            (hold / "release.txt").write_text("")
            self.assertEqual(uninstaller.wait(timeout=180), 0, watch.lines())
            self.assertTrue(deferred, watch.lines())
            self.assertEqual(holder.wait(timeout=60), 0)
        finally:
            (hold / "release.txt").write_text("")
            if holder.poll() is None:
                holder.kill()

        # After exit: the held file goes, and with it the folders it emptied, up to the install
        # folder; rmdir of data comes after every deletion of the script.
        self.assertTrue(wait_until(lambda: not (target / "data").exists()), files_of(target))
        self.assertFalse((target / "uninstall.exe").exists())
        self.assertEqual((snapshot(elsewhere), snapshot(files)), outside,
                         "nothing behind the links was deleted, then or after exit")
        # Wine cannot delete a Unix link: they stay, and so does the install folder that holds them.
        self.assertEqual(files_of(target), ["base/version.txt ->", "model ->"])
        self.assertTrue(target.is_dir())
        self.assertTrue(any("model (a link) not removed" in line for line in watch.lines()), watch.lines())


if __name__ == "__main__":
    unittest.main()
