"""Silent runs of the real setup.exe under Wine: install, upgrade, uninstall, the switches of
the product's updater, the single-instance lock, and upgrades ended at any moment."""
import contextlib
import os
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import SETUP, LogWatch, run_setup, wait_until, wine_env, windows_path
from products import (DEFAULT_FOLDER, UNINSTALL_KEY, files_under, forget_every_copy, make_product, pack_full,
                      prefix_path, record_webview2, reg_values, shortcuts, temp_folder, version_in, wine_run, work_dir)

HOLD_LOCK = Path(os.environ["QOR_HOLD_LOCK"])
V1_FILES = ["base/old.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]
V2_FILES = ["base/new.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]
LINKS = ["AppData/Roaming/Microsoft/Windows/Start Menu/Programs/QOR.lnk", "Desktop/QOR.lnk"]


def installers(name):
    """A 1.0.0 full installer and a 1.1.0 that drops base/old.txt, adds base/new.txt and changes
    base/version.txt."""
    d = work_dir(name)
    v1 = pack_full(make_product(d / "v1", "1.0.0"), "1.0.0", d / "QOR-Setup-1.0.0.exe", SETUP)
    v2 = pack_full(make_product(d / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"]),
                   "1.1.0", d / "QOR-Setup-1.1.0.exe", SETUP)
    return d, v1, v2


@contextlib.contextmanager
def lock_held_in(d: Path):
    """Another program holds the single-instance lock (hold_lock.exe, working in d) until the
    block ends."""
    holder = subprocess.Popen(["wine", str(HOLD_LOCK), "300000"], cwd=d, env=wine_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until((d / "lock-held.txt").exists), "the holder did not take the lock"
        yield
    finally:
        (d / "release.txt").write_text("")
        holder.wait(timeout=60)


class SilentRuns(unittest.TestCase):
    def setUp(self):
        forget_every_copy()
        record_webview2(True)

    def test_install_upgrade_and_uninstall_in_the_default_folder(self):
        _, v1, v2 = installers("default")
        run = run_setup(v1, ["/S"])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(files_under(DEFAULT_FOLDER), V1_FILES)
        entry = reg_values(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayVersion"], "1.0.0")
        self.assertEqual(entry["InstallLocation"], prefix_path(DEFAULT_FOLDER))
        self.assertEqual(shortcuts(), LINKS)

        run = run_setup(v2, ["/S"])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(files_under(DEFAULT_FOLDER), V2_FILES, "stale files go, nothing half-done stays")
        self.assertEqual(version_in(DEFAULT_FOLDER), "QOR 1.1.0")
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "1.1.0")

        # The uninstall entry's quiet command, as a package manager runs it.
        quiet = reg_values(UNINSTALL_KEY)["QuietUninstallString"]
        exe, _, rest = quiet.partition('" ')
        self.assertEqual(rest, "/S")
        proc = wine_run(exe.strip('"'), "/S")
        self.assertEqual(proc.returncode, 0)
        # uninstall.exe and the folder go once the uninstaller has ended.
        self.assertTrue(wait_until(lambda: not DEFAULT_FOLDER.exists()), files_under(DEFAULT_FOLDER))
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.assertEqual(shortcuts(), [])

    def test_dir_switch_no_shortcuts_and_update_leave_shortcuts_alone(self):
        d, v1, v2 = installers("dir")
        target = d / "Games" / "QOR here"
        run = run_setup(v1, ["/S", "/NS", "/D=" + windows_path(target)])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(files_under(target), V1_FILES)
        self.assertFalse(DEFAULT_FOLDER.exists())
        self.assertEqual(shortcuts(), [])
        # The recorded copy is where the next run goes without "/D=".
        run = run_setup(v2, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(files_under(target), V2_FILES)
        self.assertEqual(shortcuts(), [])

    def test_upgrade_closes_the_running_product_and_restarts_it(self):
        d, v1, v2 = installers("running")
        target = d / "QOR"
        self.assertEqual(run_setup(v1, ["/S", "/D=" + windows_path(target)]).code, 0)
        ready = d / "ready.txt"
        product = subprocess.Popen(["wine", str(target / "qor.exe"), "--ready=" + windows_path(ready)], env=wine_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(ready.exists), "the product did not start")
            run = run_setup(v2, ["/S", "/UPDATE", "/R", "/ARGS", "--echo", "after update"])
            self.assertEqual(run.code, 0, run)
            self.assertEqual(product.wait(timeout=60), 0, "the running copy was asked to close")
            echoed = target / "argv.txt"
            self.assertTrue(wait_until(echoed.exists), "the new copy was not started")
            self.assertEqual(echoed.read_bytes().split(b"\0")[1:3], [b"after update", b""])
            self.assertEqual(version_in(target), "QOR 1.1.0")
        finally:
            if product.poll() is None:
                product.kill()

    def test_failed_update_starts_the_installed_copy_again(self):
        d, v1, v2 = installers("failed")
        target = d / "QOR"
        self.assertEqual(run_setup(v1, ["/S", "/D=" + windows_path(target)]).code, 0)
        # Another program's marker makes the update refuse the folder before it changes anything.
        (target / "qor-dev.exe").write_bytes(b"MZ")
        run = run_setup(v2, ["/S", "/UPDATE"])
        self.assertEqual(run.code, 2)
        self.assertNotIn("the update failed, starting the copy installed again", "\n".join(run.log))
        run = run_setup(v2, ["/S", "/UPDATE", "/R", "/ARGS", "--echo", "back"])
        self.assertEqual(run.code, 2)
        self.assertIn("the update failed, starting the copy installed again", "\n".join(run.log))
        echoed = target / "argv.txt"
        self.assertTrue(wait_until(echoed.exists), "the installed copy was not started again")
        self.assertEqual(echoed.read_bytes().split(b"\0")[1:2], [b"back"])
        self.assertEqual(version_in(target), "QOR 1.0.0")

    def test_updater_folder_removed_only_inside_the_temporary_folder(self):
        d, v1, v2 = installers("updater")
        self.assertEqual(run_setup(v1, ["/S", "/NS"]).code, 0)
        temp = temp_folder()
        updater = temp / "qor-updater-1"
        shutil.rmtree(updater, ignore_errors=True)
        updater.mkdir(parents=True)
        shutil.copyfile(v2, updater / "QOR-Setup.exe")
        downloads = d / "Downloads-updater-2"
        downloads.mkdir()
        shutil.copyfile(v2, downloads / "QOR-Setup.exe")
        self.assertEqual(run_setup(downloads / "QOR-Setup.exe", ["/S", "/UPDATE"]).code, 0)
        # Started by its C: path, as the product's updater starts it: Wine would name a Unix path
        # through drive Z:, which is not inside the temporary folder C:\users\...\Temp.
        self.assertEqual(run_setup(prefix_path(updater / "QOR-Setup.exe"), ["/S", "/UPDATE"]).code, 0)
        self.assertTrue(wait_until(lambda: not updater.exists()), "the updater's folder stays")
        # The cleanup of the other run, had it been started, would have ended by now too.
        self.assertTrue(downloads.exists())
        self.assertTrue((downloads / "QOR-Setup.exe").exists())

    def test_waits_for_the_lock_of_another_setup(self):
        d, v1, _ = installers("lock")
        with lock_held_in(d):
            watch = LogWatch()
            setup = subprocess.Popen(["wine", str(v1), "/S"], env=wine_env(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The setup has started and waits: its start-up line is logged, no install yet.
            self.assertTrue(wait_until(lambda: any(" as " in line for line in watch.lines())))
            self.assertFalse(any(line.endswith("into " + windows_path(DEFAULT_FOLDER)) for line in watch.lines()))
            (d / "release.txt").write_text("")
            self.assertEqual(setup.wait(timeout=180), 0)
            self.assertEqual(files_under(DEFAULT_FOLDER), V1_FILES)

    def test_gives_up_after_two_minutes_of_another_setup(self):
        d, v1, _ = installers("lock-held")
        with lock_held_in(d):
            run = run_setup(v1, ["/S"], timeout=400)
            self.assertEqual(run.code, 2)
            self.assertEqual(run.log[-1].split("] ", 1)[1],
                             "Другой установщик QOR всё ещё открыт: закройте его и повторите.")
            self.assertFalse(DEFAULT_FOLDER.exists())


class EndedUpgrades(unittest.TestCase):
    """An upgrade killed at any moment leaves a folder that the next silent run completes."""

    def test_upgrade_killed_at_twenty_points(self):
        forget_every_copy()
        record_webview2(True)
        d, v1, v2 = installers("killed")
        target = d / "QOR"
        args = ["/S", "/NS", "/D=" + windows_path(target)]
        self.assertEqual(run_setup(v1, args).code, 0)
        start = time.monotonic()
        self.assertEqual(run_setup(v2, args).code, 0)
        whole = time.monotonic() - start
        for point in range(20):
            with self.subTest(point=point):
                self.assertEqual(run_setup(v1, args).code, 0)
                upgrade = subprocess.Popen(["wine", str(v2), *args], env=wine_env(), stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    upgrade.wait(timeout=whole * (point + 1) / 20)
                except subprocess.TimeoutExpired:
                    upgrade.send_signal(signal.SIGKILL)  # nothing of the setup runs after this
                    upgrade.wait(timeout=60)
                # Whatever the moment, the next run finishes the upgrade or undoes the earlier one.
                self.assertEqual(run_setup(v2, args).code, 0)
                self.assertEqual(files_under(target), V2_FILES)
                self.assertEqual(version_in(target), "QOR 1.1.0")


if __name__ == "__main__":
    unittest.main()
