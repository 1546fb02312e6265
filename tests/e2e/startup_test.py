"""The start-up of the real setup.exe under Wine: payload checks, messages, mode, log line."""
import re
import subprocess
import unittest

from harness import SETUP, fresh_dir, run_setup, windows_path, wine_env
from payloads import append_payload, full_index, lean_index, web_index, zstd_frame

LINK = "https://localhost/QOR-Setup.exe"
LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d MSK \[\d+\] (.*)$")
NO_PAYLOAD = "В этом файле нет QOR. Скачайте установщик: " + LINK


def damaged(error):
    return f"Установщик повреждён ({error}). Скачайте его заново: {LINK}"


def texts(run):
    out = []
    for line in run.log:
        m = LINE.match(line)
        assert m, f"log line out of format: {line!r}"
        out.append(m.group(1))
    return out

WEBVIEW2_KEY = r"HKCU\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def args_text(silent=False, dir=None):
    d = "None" if dir is None else 'Some("' + dir.replace("\\", "\\\\").replace('"', '\\"') + '")'
    return (f"Args {{ silent: {'true' if silent else 'false'}, passive: false, update: false, restart: false, "
            f"restart_with: [], no_shortcuts: false, updated: false, dir: {d}, unknown: [] }}")


class StartupFailures(unittest.TestCase):
    """Each failure: exit code 2, the message in the log, and in window mode exactly that box."""

    def assert_fails_with(self, exe, message):
        silent = run_setup(exe, ["/S"])
        self.assertEqual(silent.code, 2, silent)
        self.assertEqual(texts(silent)[-1:], [message])
        window = run_setup(exe, [], answer_box=True)
        self.assertEqual(window.box_text, message, window)
        self.assertEqual(window.code, 2, window)
        self.assertEqual(texts(window)[-1:], [message])

    def test_bare_setup_has_no_payload(self):
        self.assert_fails_with(SETUP, NO_PAYLOAD)

    def test_reader_errors(self):
        d = fresh_dir("reader-errors")
        data = zstd_frame(b"abc")
        cases = [
            ("unknown-magic", lambda p: append_payload(SETUP, p, full_index(), data, magic=b"OVOPACK3"), NO_PAYLOAD),
            ("unsafe", lambda p: append_payload(SETUP, p, full_index(files=[{"path": "../x", "size": 3}]), data),
             damaged('unsafe path in the index: "../x"')),
            ("floats", lambda p: append_payload(SETUP, p, full_index(files=[{"path": "a", "size": 3, "floatsFrom": 4}]), data),
             damaged("a: floats start past its end")),
            ("lean-magic", lambda p: append_payload(SETUP, p, lean_index(), data, magic=b"OVOPACK1"),
             damaged("the trailer and the index disagree on whether this is a lean update")),
            ("plain-magic", lambda p: append_payload(SETUP, p, full_index(), data, magic=b"OVOPACK2"),
             damaged("the trailer and the index disagree on whether this is a lean update")),
            ("duplicate-key", lambda p: append_payload(SETUP, p, None, data,
                                                       raw_index=b'{"version":"1","version":"2","files":[]}'),
             damaged('duplicate key "version"')),
        ]
        for name, make, message in cases:
            with self.subTest(name):
                exe = make(d / f"{name}.exe")
                self.assert_fails_with(exe, message)

    def test_trailer_that_does_not_match(self):
        d = fresh_dir("trailer")
        exe = append_payload(SETUP, d / "t.exe", full_index(), zstd_frame(b"abc"))
        raw = bytearray(exe.read_bytes())
        raw[-32] ^= 1  # index_offset one off
        exe.write_bytes(bytes(raw))
        self.assert_fails_with(exe, damaged("the trailer does not match the file's length"))

    def test_cut_index_is_reported_with_the_readers_text(self):
        d = fresh_dir("cut")
        exe = append_payload(SETUP, d / "c.exe", None, b"", raw_index=b'{"version":"1","files":[')
        run = run_setup(exe, ["/S"])
        self.assertEqual(run.code, 2, run)
        last = texts(run)[-1]
        self.assertTrue(last.startswith("Установщик повреждён (") and last.endswith("). Скачайте его заново: " + LINK),
                        last)
        self.assertIn("end of input", last)

    def test_another_product(self):
        d = fresh_dir("other")
        exe = append_payload(SETUP, d / "o.exe", full_index(product="com.example.other"), zstd_frame(b"abc"))
        self.assert_fails_with(exe, f"Этот установщик собран неправильно (com.example.other). Скачайте его заново: {LINK}")


class ModeChoice(unittest.TestCase):
    """Passing payloads reach the start-up log line with the mode their kind gives."""

    def test_mode_of_each_kind(self):
        d = fresh_dir("modes")
        data = zstd_frame(b"abc")
        cases = [
            ("full.exe", dict(index=full_index("1.2.0"), data=data), "Install 1.2.0"),
            ("lean.exe", dict(index=lean_index("1.3.0"), data=data, magic=b"OVOPACK2"), "Install 1.3.0"),
            ("web.exe", dict(index=web_index("1.4.0")), "Install 1.4.0"),
            ("uninstall.exe", dict(index=full_index("1.5.0")), "Uninstall 1.5.0"),
            ("renamed.exe", dict(index=full_index("1.5.1")), "Uninstall 1.5.1"),
            ("previous.exe", dict(index=full_index("1.6.0", product="com.verrinsoft.qoroverlay"), data=data),
             "Install 1.6.0"),
            ("no-product.exe", dict(index=full_index("1.7.0", product=None), data=data), "Install 1.7.0"),
        ]
        # The window's run starts in either mode; without WebView2 it asks first, and "No" ends
        # it with 2.
        subprocess.run(["wine", "reg", "delete", WEBVIEW2_KEY, "/f"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        for name, payload, head in cases:
            with self.subTest(name):
                exe = append_payload(SETUP, d / name, **payload)
                run = run_setup(exe, [], answer_box=True, button="no")
                self.assertEqual(run.code, 2, run)
                self.assertIn(f"{head} as {windows_path(exe)}: {args_text()}", texts(run))
                self.assertEqual(texts(run)[-1], "WebView2 missing")

    def test_args_text_in_the_log_line(self):
        d = fresh_dir("args")
        exe = append_payload(SETUP, d / "full.exe", full_index("2.0.0"), zstd_frame(b"abc"))
        # No WebView2 recorded (other tests of the run record one) and nothing serves the test
        # build's bootstrapper link: the silent run stops at that download, before the folder.
        subprocess.run(["wine", "reg", "delete", WEBVIEW2_KEY, "/f"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        run = run_setup(exe, ["/s", "/D=C:\\Program", "Files\\QOR"])
        self.assertEqual(run.code, 2, run)
        self.assertTrue(texts(run)[-1].startswith("не скачался установщик WebView2: "), texts(run))
        self.assertIn(f"Install 2.0.0 as {windows_path(exe)}: "
                      + args_text(silent=True, dir="C:\\Program Files\\QOR"), texts(run))
        # The window's run starts; without WebView2 it asks first, and "No" ends it with 2.
        window = run_setup(exe, ["/UPDATEX"], answer_box=True, button="no")
        self.assertEqual(window.code, 2, window)
        self.assertIn(f"Install 2.0.0 as {windows_path(exe)}: " + args_text().replace("unknown: []", 'unknown: ["/UPDATEX"]'),
                      texts(window))
        self.assertTrue(window.box_text.startswith("QOR и его установщику нужен компонент Windows «WebView2»"),
                        window.box_text)
        self.assertEqual(texts(window)[-1], "WebView2 missing")


class PreviousIdentifier(unittest.TestCase):
    def test_not_stored_in_plain_text(self):
        image = SETUP.read_bytes()
        plain = "com.verrinsoft.qoroverlay"
        self.assertNotIn(plain.encode("ascii"), image)
        self.assertNotIn(plain.encode("utf-16-le"), image)


if __name__ == "__main__":
    unittest.main()
