"""The setup page end to end: the real setup.exe under Wine serves its page over the loopback
bridge, and headless Chromium plays the person at it (page/tests/drive.mjs). A test build of
the setup writes the page's address into the file that QOR_TEST_PAGE_ADDRESS_FILE names and
opens no viewer of its own."""
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from harness import SETUP, WAIT_BOUND, WORK, LogWatch, run_setup, wait_until, wine_env, windows_path  # noqa: E402
from products import (DEFAULT_FOLDER, UNINSTALL_KEY, USER_DIR, files_under, forget_every_copy,  # noqa: E402
                      make_product, pack_full, record_webview2, reg_values, shortcuts, version_in, wine_run,
                      work_dir)

PAGE = Path(__file__).resolve().parents[2] / "page"
SHOTS = os.environ.get("QOR_PAGE_SCREENSHOTS", "")
DATA_FOLDER = USER_DIR / "AppData" / "Roaming" / "ru.verrin.overlay"
V1_FILES = ["base/old.txt", "base/version.txt", "model/weights.bin", "qor.exe", "uninstall.exe"]


class Person:
    """The driver in Chromium: one JSON request a line, one answer a line."""

    def __init__(self, home: Path):
        env = dict(os.environ)
        if SHOTS:
            env["QOR_PAGE_SCREENSHOTS"] = SHOTS
        # Chromium keeps crash reports and caches under the home folder, which the Wine tests
        # point at one that must stay empty: it gets one of its own.
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"))
        self.proc = subprocess.Popen(["node", "tests/drive.mjs"], cwd=PAGE, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def __call__(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError(f"the page driver ended during {op}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise AssertionError(f"{op} {args}: {answer['error']}")
        return answer["value"]

    def close(self):
        try:
            self.proc.stdin.write('{"op":"quit"}\n')
            self.proc.stdin.flush()
            self.proc.wait(timeout=60)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class Window:
    """A window run of the setup whose page the person opens."""

    def __init__(self, exe: Path, work: Path):
        address = work / "page-address.txt"
        address.unlink(missing_ok=True)
        env = wine_env()
        env["QOR_TEST_PAGE_ADDRESS_FILE"] = windows_path(address)
        self.proc = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = wait_until(lambda: address.exists() and address.read_text(encoding="utf-8").strip())
        if not self.url:
            self.proc.kill()
            raise AssertionError("the setup wrote no page address")

    def exit_code(self):
        try:
            return self.proc.wait(timeout=WAIT_BOUND)
        finally:
            self.end()

    def end(self):
        """Ends a run that a failed test left open: its lock would turn the next start away."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class PageEndToEnd(unittest.TestCase):
    def setUp(self):
        forget_every_copy(DATA_FOLDER)
        record_webview2(True)
        self.work = work_dir(self._testMethodName)
        self.person = Person(WORK / "chromium-home")
        self.addCleanup(self.person.close)
        # The product double that an install started.
        self.addCleanup(wine_run, "taskkill", "/F", "/IM", "qor.exe")

    def open(self, exe: Path) -> Window:
        window = Window(exe, self.work)
        self.addCleanup(window.end)
        self.person("open", url=window.url)
        return window

    def installer(self, version):
        product = make_product(self.work / version, version)
        return pack_full(product, version, self.work / f"QOR-Setup-{version}.exe", SETUP)

    def entry_version(self, log: LogWatch):
        """The uninstall entry's version; when there is no entry, the failure shows the setup's log."""
        entry = reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry; the setup's log:\n" + "\n".join(log.lines()[-30:]))
        return entry["DisplayVersion"]

    def test_fresh_install_then_upgrade(self):
        log = LogWatch()
        v1, v2 = self.installer("1.0.0"), self.installer("1.1.0")
        # The product's own hot key, read from its settings file.
        DATA_FOLDER.mkdir(parents=True)
        (DATA_FOLDER / "settings.json").write_text('{"hotkey":"Ctrl+F10"}', encoding="utf-8")

        window = self.open(v1)
        person = self.person
        person("transport")
        person("phase", phase="welcome")
        self.assertEqual(person("text", selector=".caption-text"), "Установка")
        self.assertEqual(person("texts", selector=".form .lead kbd"), ["Ctrl", "F10"])
        self.assertEqual(person("text", selector=".path-short"), "C:\\…\\AppData\\Local\\QOR")
        person("shot", name="e2e-10-welcome-fresh")
        person("click", name="Установить")
        person("phase", phase="done")
        self.assertEqual(person("text", selector="h1"), "QOR установлен")
        person("shot", name="e2e-40-done-fresh")
        person("click", name="Готово")
        self.assertEqual(window.exit_code(), 0)
        self.assertEqual(files_under(DEFAULT_FOLDER), V1_FILES)
        self.assertEqual(self.entry_version(log), "1.0.0")

        window = self.open(v2)
        person("phase", phase="welcome")
        self.assertEqual(person("text", selector=".caption-text"), "Обновление")
        self.assertEqual(person("text", selector=".form .lead"), "Стоит 1.0.0, это 1.1.0. Настройки и данные форм останутся.")
        self.assertEqual(person("texts", selector=".folder .button"), [])
        person("shot", name="e2e-11-welcome-upgrade")
        person("click", name="Обновить")
        person("phase", phase="done")
        self.assertEqual(person("text", selector="h1"), "QOR обновлён до 1.1.0")
        person("press", key="Escape")
        self.assertEqual(window.exit_code(), 0)
        self.assertEqual(version_in(DEFAULT_FOLDER), "QOR 1.1.0")
        self.assertEqual(self.entry_version(log), "1.1.0")
        self.assertEqual(person("errors"), [])

    def test_failed_install_then_retry(self):
        v1 = self.installer("1.0.0")
        # A file where the install folder has to go: the install cannot make it.
        DEFAULT_FOLDER.parent.mkdir(parents=True, exist_ok=True)
        DEFAULT_FOLDER.write_bytes(b"in the way")
        window = self.open(v1)
        person = self.person
        person("phase", phase="welcome")
        person("click", name="Установить")
        person("phase", phase="failed")
        self.assertEqual(person("text", selector="h1"), "Не установилось")
        self.assertNotEqual(person("text", selector='[role="alert"]'), "")
        self.assertEqual(person("text", selector=".quiet-line"), "Ничего не установлено, можно повторить.")
        person("shot", name="e2e-50-failed")
        DEFAULT_FOLDER.unlink()
        person("click", name="Повторить")
        person("phase", phase="done")
        person("click", name="Готово")
        self.assertEqual(window.exit_code(), 0)
        self.assertEqual(files_under(DEFAULT_FOLDER), V1_FILES)

    def test_reload_during_an_install(self):
        """F5, or the view made anew, in the middle of an install: the working screen again with
        the progress so far, and on to done."""
        v1 = self.installer("1.0.0")
        self.assertEqual(run_setup(v1, ["/S"]).code, 0)
        wine_run("taskkill", "/F", "/IM", "qor.exe")
        # A running copy that closes only when the test says: the install waits for it.
        ready, hold = self.work / "ready.txt", self.work / "hold.txt"
        product = subprocess.Popen(["wine", str(DEFAULT_FOLDER / "qor.exe"), "--hold=" + windows_path(hold),
                                    "--ready=" + windows_path(ready)], env=wine_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: product.poll() is None and product.kill())
        self.assertTrue(wait_until(ready.exists), "the product did not start")

        window = self.open(v1)
        person = self.person
        person("phase", phase="welcome")
        person("click", name="Переустановить")
        person("waitText", selector=".step-line", text="Закрываю запущенный QOR")
        person("reload")
        person("phase", phase="working")
        self.assertEqual(person("text", selector=".step-line"), "Закрываю запущенный QOR")
        self.assertEqual(person("text", selector=".percent"), "88%")
        person("shot", name="e2e-35-reloaded-working")
        hold.write_text("close now")
        person("phase", phase="done")
        self.assertEqual(person("text", selector="h1"), "QOR переустановлен")
        person("click", name="Готово")
        self.assertEqual(window.exit_code(), 0)
        self.assertEqual(files_under(DEFAULT_FOLDER), V1_FILES)
        self.assertEqual(person("errors"), [])

    def uninstall(self, remove_data: bool):
        v1 = self.installer("1.0.0")
        window = self.open(v1)
        self.person("phase", phase="welcome")
        self.person("click", name="Установить")
        self.person("phase", phase="done")
        self.person("click", name="Готово")
        self.assertEqual(window.exit_code(), 0)
        self.assertTrue((DATA_FOLDER / "settings.json").is_file())

        window = self.open(DEFAULT_FOLDER / "uninstall.exe")
        person = self.person
        person("phase", phase="welcome")
        self.assertEqual(person("text", selector=".caption-text"), "Удаление")
        self.assertEqual(person("text", selector="h1"), "Удалить QOR?")
        self.assertEqual(person("text", selector=".form .lead"), "Уйдут программа 1.0.0, её ярлыки и автозапуск.")
        person("check", name="Удалить и настройки", value=remove_data)
        person("click", name="Удалить")
        person("phase", phase="done")
        self.assertEqual(person("text", selector="h1"), "QOR удалён")
        person("shot", name=f"e2e-42-uninstalled{'-data' if remove_data else ''}")
        person("click", name="Закрыть", within=".form")
        self.assertEqual(window.exit_code(), 0)
        # uninstall.exe and its folder go once the setup has ended.
        self.assertTrue(wait_until(lambda: not DEFAULT_FOLDER.exists()), files_under(DEFAULT_FOLDER))
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.assertEqual(shortcuts(), [])
        if remove_data:
            self.assertTrue(wait_until(lambda: not DATA_FOLDER.exists()), files_under(DATA_FOLDER))
        else:
            self.assertTrue((DATA_FOLDER / "settings.json").is_file())

    def test_uninstall_keeping_the_data(self):
        self.uninstall(remove_data=False)

    def test_uninstall_with_the_data(self):
        self.uninstall(remove_data=True)


if __name__ == "__main__":
    unittest.main()
