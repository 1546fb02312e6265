"""The setup window of the real setup.exe under Wine, driven through its page bridge as the page
drives it: the transport's checks, every command's results and errors, progress events, the
window itself, and the exit code and cleanup once it closes."""
import json
import re
import socket
import subprocess
import threading
import unittest

from harness import SETUP, LogWatch, run_setup, wait_until, wine_env, windows_path
from page_client import Bridge, Events, Window, env_path, window_state
from payloads import append_payload, web_index
from products import (UNINSTALL_KEY, USER_DIR, files_under, forget_every_copy, make_product, pack_full, prefix_path,
                      record_webview2, reg_values, shortcuts, temp_folder, work_dir)

PROBE = env_path("QOR_WINDOW_PROBE")
INSTALL_TITLE = "Установка QOR"
UNINSTALL_TITLE = "Удаление QOR"
DESKTOP_LINK = "Desktop/QOR.lnk"
PROGRAMS_LINK = "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/QOR.lnk"
RECORD_KEYS = ["mode", "version", "relation", "installedVersion", "dir", "dirFixed", "bytes", "groups", "autostart",
               "desktop", "running", "hotkey", "passive", "round", "dev", "operation"]
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
FULL_PATH = "нужен полный путь вида C:\\Игры\\QOR."


def installer(name, version="1.0.0"):
    d = work_dir(name)
    return d, pack_full(make_product(d / "product", version), version, d / f"QOR-Setup-{version}.exe", SETUP)


def pid_of(watch: LogWatch):
    for line in watch.lines():
        m = re.search(r"\] Install |\] Uninstall ", line)
        if m:
            return int(re.search(r"\[(\d+)\]", line).group(1))
    return None


class WindowTestCase(unittest.TestCase):
    def setUp(self):
        forget_every_copy()
        record_webview2(True)
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.kill()

    def open(self, exe, args=(), name="window"):
        window = Window(exe, args, name)
        self.windows.append(window)
        return window


class Transport(WindowTestCase):
    """Every request is checked before anything else: Host, token, Origin; the answers' headers."""

    def test_checks_assets_and_malformed_calls(self):
        _, exe = installer("transport")
        watch = LogWatch()
        window = self.open(exe)
        bridge = window.bridge
        self.assertRegex(bridge.token, r"^[0-9a-f]{64}$")

        status, headers, body = bridge.request("GET", "setup.html")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(headers["cache-control"], "no-store")
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertEqual(headers["content-security-policy"],
                         "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
                         f"connect-src ipc: http://{bridge.host}")
        self.assertIn(b'id="app"', body)
        self.assertEqual(headers["x-frame-options"], "DENY")
        for path, kind in [("setup.js", "text/javascript; charset=utf-8"), ("setup.css", "text/css; charset=utf-8"),
                           ("fonts/onest.woff2", "font/woff2"), ("fonts/jetbrains-mono.woff2", "font/woff2")]:
            status, headers, body = bridge.request("GET", path)
            self.assertEqual((status, headers["content-type"]), (200, kind), path)
            self.assertEqual(headers["x-frame-options"], "DENY", path)
            self.assertNotIn("content-security-policy", headers, path)
            self.assertGreater(len(body), 0, path)

        # One kept-alive connection carries several requests.
        conn = bridge.connection()
        for _ in range(3):
            self.assertEqual(bridge.request("GET", "setup.css", connection=conn)[0], 200)
        self.assertEqual(bridge.invoke("open_log", connection=conn), (200, {"ok": True, "value": None}))
        conn.close()

        wrong_token = "/" + ("0" * 64 if bridge.token != "0" * 64 else "1" * 64) + "/setup.html"
        host = b"Host: " + bridge.host.encode() + b"\r\n"
        info = b"POST " + bridge.base.encode() + b"invoke/info HTTP/1.1\r\n" + host
        other_port = 8080 if bridge.port != 8080 else 8081
        refused = [
            ("another Host", b"GET " + bridge.base.encode() + b"setup.html HTTP/1.1\r\nHost: localhost:"
             + str(bridge.port).encode() + b"\r\n\r\n", 421),
            ("no Host", b"GET " + bridge.base.encode() + b"setup.html HTTP/1.1\r\n\r\n", 421),
            ("no token", b"GET /setup.html HTTP/1.1\r\nHost: " + bridge.host.encode() + b"\r\n\r\n", 404),
            ("wrong token", b"GET " + wrong_token.encode() + b" HTTP/1.1\r\nHost: " + bridge.host.encode()
             + b"\r\n\r\n", 404),
            ("another origin", b"POST " + bridge.base.encode() + b"invoke/info HTTP/1.1\r\nHost: "
             + bridge.host.encode() + b"\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}", 403),
            ("preflight", b"OPTIONS " + bridge.base.encode() + b"invoke/info HTTP/1.1\r\nHost: "
             + bridge.host.encode() + b"\r\nOrigin: http://evil.example\r\n\r\n", 405),
            ("unknown asset", b"GET " + bridge.base.encode() + b"secret.txt HTTP/1.1\r\nHost: "
             + bridge.host.encode() + b"\r\nConnection: close\r\n\r\n", 404),
            ("malformed", b"GET /\r\n\r\n", 400),
            # Near misses: each begins like what the page sends.
            ("longer port", b"GET " + bridge.base.encode() + b"setup.html HTTP/1.1\r\nHost: " + bridge.host.encode()
             + b"0\r\n\r\n", 421),
            ("origin that begins with ours", info + b"Origin: http://" + bridge.host.encode()
             + b".evil.example\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 403),
            ("origin of another port", info + b"Origin: http://127.0.0.1:" + str(other_port).encode()
             + b"\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 403),
            ("two origins", info + b"Origin: http://" + bridge.host.encode() + b"\r\nOrigin: http://"
             + bridge.host.encode() + b"\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 400),
            ("token then no slash", b"GET /" + bridge.token.encode() + b"setup.html HTTP/1.1\r\n" + host + b"\r\n",
             404),
            ("length with trailing characters", info + b"Content-Type: application/json\r\nContent-Length: 1x\r\n\r\n{",
             400),
            ("DEL in a header value", b"GET " + bridge.base.encode() + b"setup.html HTTP/1.1\r\n" + host
             + b"X-Note: a\x7fb\r\n\r\n", 400),
            ("text body", info + b"Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415),
            ("body without a type", info + b"Content-Length: 2\r\n\r\n{}", 415),
            # A body over 64 KiB is not kept, but its type is still checked.
            ("text body over 64 KiB", info + b"Content-Type: text/plain\r\nContent-Length: 65537\r\n\r\n"
             + b"x" * 65537, 415),
            ("body over 64 KiB without a type", info + b"Content-Length: 65537\r\n\r\n" + b"x" * 65537, 415),
            ("head one byte over 16 KiB", self.padded_head(bridge, 16384 + 1), 431),
        ]
        for name, request, status in refused:
            with self.subTest(name):
                answer = bridge.raw(request)
                self.assertTrue(answer.startswith(f"HTTP/1.1 {status} ".encode()), answer[:80])
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertEqual(body, b"")
                self.assertNotIn(b"access-control", head.lower())
                self.assertIn(b"\r\nX-Frame-Options: DENY\r\n", head)
        answer = bridge.raw(self.padded_head(bridge, 16384))
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), "a head of exactly 16 KiB is read")

        for name, body, text in [
            ("not JSON", b"{", "вызов install не прочитан: "),
            ("not an object", b"[]", "вызов install: аргументы должны быть объектом JSON"),
            ("missing argument", b'{"dir":"C:\\\\QOR","autostart":true}', "вызов install: нет аргумента desktop"),
            ("mistyped argument", b'{"dir":"C:\\\\QOR","autostart":1,"desktop":true}',
             "вызов install: аргумент autostart должен быть true или false"),
            ("over 64 KiB", json.dumps({"dir": "x" * 65536}).encode(), "вызов install: тело запроса больше 64 КиБ"),
        ]:
            with self.subTest(name):
                status, headers, data = bridge.request("POST", "invoke/install", body,
                                                       {"Content-Type": "application/json"})
                self.assertEqual(status, 400)
                answer = json.loads(data)
                self.assertFalse(answer["ok"])
                self.assertTrue(answer["error"].startswith(text), answer["error"])
        status, answer = bridge.invoke("format_disk")
        self.assertEqual((status, answer["ok"]), (400, False))

        # Nothing installed: the window's outcome is 1.
        self.assertEqual(window.close(), 1)
        text = "\n".join(watch.lines())
        self.assertIn("window closed, outcome 1", text)
        self.assertIn("page bridge refused a request: 421", text)
        self.assertIn("page bridge refused a request: 415", text)
        self.assertNotIn(bridge.token, text, "the token never reaches the log")


    @staticmethod
    def padded_head(bridge, size):
        """A GET of the page whose head, its empty line included, is size bytes."""
        start = b"GET " + bridge.base.encode() + b"setup.html HTTP/1.1\r\nHost: " + bridge.host.encode() \
            + b"\r\nConnection: close\r\nX-Pad: "
        return start + b"p" * (size - len(start) - 4) + b"\r\n\r\n"

    def test_slow_clients_never_keep_the_page_out(self):
        _, exe = installer("slow")
        window = self.open(exe)
        bridge = window.bridge
        # The page's kept-alive connection, which has shown the token before the crowd comes.
        kept = bridge.connection()
        self.assertEqual(bridge.request("GET", "setup.css", connection=kept)[0], 200)
        # 32 clients, each with the first byte of a request whose next byte would come a minute
        # later: every connection the bridge allows is taken.
        slow = []
        for _ in range(32):
            s = socket.create_connection(("127.0.0.1", bridge.port), timeout=120)
            self.addCleanup(s.close)
            s.sendall(b"G")
            slow.append(s)
        # The page still loads, its commands answer, and its kept connection still serves it.
        for path in ("setup.html", "setup.js", "setup.css"):
            self.assertEqual(bridge.request("GET", path)[0], 200, path)
        self.assertEqual(bridge.value("info")["mode"], "install")
        self.assertEqual(bridge.request("GET", "setup.html", connection=kept)[0], 200)
        kept.close()
        # The slow ones are closed unanswered within seconds, not kept for their minute.
        for s in slow:
            try:
                self.assertEqual(s.recv(4096), b"")
            except ConnectionResetError:
                pass
        self.assertEqual(window.close(), 1)


class InstallFromThePage(WindowTestCase):
    def test_fresh_install_with_progress_outcome_and_cleanup(self):
        d, exe = installer("fresh", "1.2.0")
        target = d / "Мои игры" / "QOR"
        watch = LogWatch()
        window = self.open(exe)
        bridge = window.bridge
        events = Events(bridge)
        self.addCleanup(events.close)

        record = bridge.value("info")
        self.assertEqual(list(record), RECORD_KEYS)
        self.assertEqual({k: record[k] for k in RECORD_KEYS if k not in ("round",)}, {
            "mode": "install", "version": "1.2.0", "relation": "fresh", "installedVersion": None,
            "dir": prefix_path(USER_DIR / "AppData" / "Local" / "QOR"), "dirFixed": False,
            "bytes": sum(e.stat().st_size for e in (d / "product").rglob("*") if e.is_file()),
            "groups": record["groups"], "autostart": True, "desktop": True, "running": False, "hotkey": "F9",
            "passive": False, "dev": False, "operation": None})
        product = d / "product"
        size = lambda *names: sum((product / n).stat().st_size for n in names)
        self.assertEqual(record["groups"], [{"step": "base", "bytes": size("base/old.txt", "base/version.txt")},
                                            {"step": "model", "bytes": size("model/weights.bin")},
                                            {"step": "program", "bytes": size("qor.exe")}])
        self.assertIsInstance(record["round"], bool)

        self.assertEqual(bridge.error("uninstall", {"removeData": False}), "это установщик")
        self.assertEqual(bridge.error("install", {"dir": "Games\\QOR", "autostart": True, "desktop": True}),
                         "В папку «Games\\QOR» не поставить: " + FULL_PATH)

        # The webview data and web-setup folders go after exit, whatever the window did.
        pid = pid_of(watch)
        temp = temp_folder()
        leftovers = [temp / f"qor-setup-{pid}", temp / f"qor-web-setup-{pid}"]
        for folder in leftovers:
            (folder / "EBWebView").mkdir(parents=True, exist_ok=True)
            (folder / "EBWebView" / "state").write_bytes(b"x")

        # Blanks around the folder are trimmed; busy was cleared by the refusal above.
        result = bridge.value("install", {"dir": "  " + windows_path(target) + "\t", "autostart": False,
                                          "desktop": False})
        self.assertEqual(result, {"launched": True, "version": "1.2.0"})
        self.assertEqual(list(result), ["launched", "version"])
        self.assertEqual(files_under(target), ["base/old.txt", "base/version.txt", "model/weights.bin", "qor.exe",
                                               "uninstall.exe"])
        self.assertEqual(shortcuts(), [PROGRAMS_LINK], "no desktop shortcut when the page says so")
        self.assertNotIn("QOR", reg_values(RUN_KEY) or {}, "no autostart when the page says so")

        # Every step's first and last report reach the page, in order.
        self.assertTrue(wait_until(lambda: any(p["step"] == "launch" and p["done"] >= p["total"]
                                               for p in events.progress())), events.progress())
        progress = events.progress()
        steps = []
        for p in progress:
            if not steps or steps[-1] != p["step"]:
                steps.append(p["step"])
            self.assertEqual(list(p), ["step", "done", "total"])
        self.assertEqual(steps[-3:], ["close", "finish", "launch"], progress)
        for step in steps:
            mine = [p for p in progress if p["step"] == step]
            self.assertEqual(mine[-1]["done"], mine[-1]["total"], step)
        self.assertEqual(b"".join(events.head.split(b"\r\n")[0:1]), b"HTTP/1.1 200 OK")
        self.assertIn(b"Content-Type: text/event-stream", events.head)

        # show_overlay starts the copy just installed.
        self.assertIsNone(bridge.value("show_overlay"))
        self.assertEqual(window.close(), 0)
        self.assertIn("window closed, outcome 0", "\n".join(watch.lines()))
        self.assertTrue(wait_until(lambda: not any(f.exists() for f in leftovers)), leftovers)

    def test_two_quick_installs_and_a_failed_one(self):
        d, exe = installer("busy", "1.0.0")
        target = d / "QOR"
        self.assertEqual(run_setup(exe, ["/S", "/D=" + windows_path(target)]).code, 0)
        # A running copy that takes its time to close keeps the first install busy.
        ready = d / "ready.txt"
        product = subprocess.Popen(["wine", str(target / "qor.exe"), "--delay=8000", "--ready=" + windows_path(ready)],
                                   env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: product.poll() is None and product.kill())
        self.assertTrue(wait_until(ready.exists), "the product did not start")

        window = self.open(exe)
        bridge = window.bridge
        events = Events(bridge)
        self.addCleanup(events.close)
        record = bridge.value("info")
        self.assertEqual((record["relation"], record["dirFixed"], record["dir"], record["running"]),
                         ("same", True, windows_path(target), True))
        self.assertEqual((record["autostart"], record["desktop"]), (False, True))

        first = {}
        args = {"dir": "ignored: the installed copy decides", "autostart": False, "desktop": True}
        thread = threading.Thread(target=lambda: first.update(answer=bridge.invoke("install", args)))
        thread.start()
        self.assertTrue(wait_until(lambda: any(p["step"] == "close" for p in events.progress())),
                        "the first install did not reach the running copy")
        self.assertEqual(bridge.error("install", args), "уже идёт")
        # A page loaded now learns what runs and how far it got.
        operation = bridge.value("info")["operation"]
        self.assertEqual((operation["kind"], operation["state"], operation["progress"]["step"]),
                         ("install", "running", "close"))
        # Nor does the window close under a running install: it stays, and says so.
        watch = LogWatch()
        self.assertEqual(bridge.window("close")[0], 200)
        self.assertTrue(wait_until(lambda: "the window stays open while an install or uninstall runs"
                                   in "\n".join(watch.lines())))
        self.assertIsNone(window.proc.poll())
        thread.join(timeout=120)
        self.assertEqual(first["answer"], (200, {"ok": True, "value": {"launched": True, "version": "1.0.0"}}))
        # Its end reaches every page, and a page loaded after it finds the result.
        ended = {"id": operation["id"], "kind": "install", "state": "done",
                 "value": {"launched": True, "version": "1.0.0"}, "error": None}
        self.assertTrue(wait_until(lambda: any(name == "setup://operation" for name, _ in events.events)))
        announced = [data for name, data in events.events if name == "setup://operation"]
        self.assertEqual([{k: v for k, v in a.items() if k != "progress"} for a in announced], [ended])
        after = bridge.value("info")["operation"]
        self.assertEqual({k: v for k, v in after.items() if k != "progress"}, ended)

        # A folder that another program's build claims makes the next install fail: outcome 2.
        (target / "qor-dev.exe").write_bytes(b"MZ")
        self.assertNotEqual(bridge.error("install", args), "уже идёт")
        self.assertEqual(window.close(), 2)


class ChooseDir(WindowTestCase):
    def answer_picker(self, *args):
        return subprocess.run(["wine", str(env_path("QOR_ANSWER_PICKER")), "--timeout-ms", "60000", *args],
                              env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120).returncode

    def choose(self, bridge, start, *answer):
        """choose_dir answered by the picker helper as a person would; (helper's code, value)."""
        result = {}
        thread = threading.Thread(target=lambda: result.update(value=bridge.value("choose_dir", {"dir": start})))
        thread.start()
        code = self.answer_picker(*answer)
        thread.join(timeout=120)
        return code, result.get("value", "no answer")

    def test_picker_on_the_window_thread(self):
        d, exe = installer("choose")
        games = d / "Games"
        own = d / "qor"
        games.mkdir()
        own.mkdir()
        window = self.open(exe)
        self.assertEqual(self.choose(window.bridge, windows_path(d), "--cancel"), (0, None))
        self.assertEqual(self.choose(window.bridge, windows_path(d), "--pick", windows_path(games)),
                         (0, windows_path(games) + "\\QOR"))
        self.assertEqual(self.choose(window.bridge, windows_path(d), "--pick", windows_path(own)),
                         (0, windows_path(own)))
        self.assertEqual(window.close(), 1)


class WebSetup(WindowTestCase):
    def test_info_of_a_web_setup(self):
        d = work_dir("web")
        exe = append_payload(SETUP, d / "QOR-Web.exe", web_index("3.0.0"))
        # With "/UPDATED" no newer setup is looked for; without it the check finds nothing (no
        # server answers on localhost) and the window carries on.
        for args in (["/UPDATED"], []):
            with self.subTest(args=args):
                watch = LogWatch()
                window = self.open(exe, args, name="web")
                record = window.bridge.value("info")
                self.assertEqual((record["version"], record["relation"], record["groups"], record["bytes"]),
                                 ("3.0.0", "fresh", [{"step": "download", "bytes": 100}], 0))
                self.assertEqual(window.close(), 1)
                self.assertNotIn("optional installer update skipped", "\n".join(watch.lines()))


class NewerWebSetup(WindowTestCase):
    def test_window_hands_over_to_a_newer_web_setup(self):
        from network_test import CERTS, HttpsServer, offer  # the online tests' server and signatures
        d = work_dir("window-newer")
        www = d / "www"
        www.mkdir()
        full2 = pack_full(make_product(d / "v2", "1.1.0"), "1.1.0", www / "full-1.1.0.exe", SETUP)
        server = HttpsServer(www, CERTS / "localhost.pem", CERTS / "localhost.key").start()
        self.addCleanup(server.stop)
        full = offer(server, "full-1.1.0.exe", full2, "1.1.0")

        def publish(name, document):
            (www / name).write_text(json.dumps(dict(document, platforms={"windows-x86_64": full})))
            return f"{server.base}/{name}"

        def web(out, version, latest):
            subprocess.run([str(env_path("QOR_PACK")), "web", "--setup", str(SETUP), "--version", version,
                            "--latest", latest, "--full-file", str(full2), "--out", str(out)],
                           check=True, stdout=subprocess.DEVNULL)
            return out

        newer = web(www / "newer.exe", "1.1.0", publish("newer.json", {"version": "1.1.0", "full": full}))
        old = web(d / "old.exe", "1.0.0", publish("old.json", {"version": "1.1.0", "full": full,
                                                               "setup": offer(server, "newer.exe", newer, "1.1.0")}))
        watch = LogWatch()
        window = self.open(old, name="newer")
        first = window.bridge.url
        # info finds the newer setup and still answers; then the window closes by itself and the
        # newer setup, started with "/UPDATED", opens a window of its own.
        self.assertEqual(window.bridge.value("info")["version"], "1.0.0")
        self.assertTrue(wait_until(lambda: window.address_file.read_text(encoding="utf-8") != first))
        takeover = Bridge(window.address_file.read_text(encoding="utf-8"))
        self.assertEqual(takeover.value("info")["version"], "1.1.0")
        self.assertEqual(window.proc.poll(), None, "the older setup waits for the newer one")
        takeover.window("close")
        self.assertEqual(window.proc.wait(timeout=120), 1, "the newer setup's exit code is passed on")
        text = "\n".join(watch.lines())
        self.assertIn(f"installer 1.0.0 is older than 1.1.0, fetching it from {server.base}/newer.exe", text)
        self.assertIn("the newer installer exited with 1", text)
        self.assertTrue(any("Install 1.1.0 as " in line and "updated: true" in line for line in watch.lines()), text)


class CloseDuringTheDownload(WindowTestCase):
    def test_a_close_stops_a_stalled_download_and_leaves_nothing(self):
        from network_test import CERTS, HttpsServer, offer  # the online tests' server and signatures
        d = work_dir("window-stalled")
        www = d / "www"
        www.mkdir()
        full2 = pack_full(make_product(d / "v2", "1.1.0"), "1.1.0", www / "full-1.1.0.exe", SETUP)
        server = HttpsServer(www, CERTS / "localhost.pem", CERTS / "localhost.key").start()
        self.addCleanup(server.stop)
        # Half the installer, then ten minutes of silence.
        full = dict(offer(server, "full-1.1.0.exe", full2, "1.1.0"),
                    url=f"{server.base}/~stall-body/600/full-1.1.0.exe")
        (www / "stalled.json").write_text(json.dumps({"version": "1.1.0", "full": full,
                                                      "platforms": {"windows-x86_64": full}}))
        web = d / "web.exe"
        subprocess.run([str(env_path("QOR_PACK")), "web", "--setup", str(SETUP), "--version", "1.1.0",
                        "--latest", f"{server.base}/stalled.json", "--full-file", str(full2), "--out", str(web)],
                       check=True, stdout=subprocess.DEVNULL)
        target = d / "QOR"
        watch = LogWatch()
        window = self.open(web, ["/UPDATED"], name="stalled")
        events = Events(window.bridge)
        self.addCleanup(events.close)
        pid = pid_of(watch)
        # The install's answer never comes: the window goes first.
        threading.Thread(target=lambda: self._try_install(window.bridge, target), daemon=True).start()
        self.assertTrue(wait_until(lambda: any(p["step"] == "download" and p["done"] > 0 for p in events.progress())),
                        events.progress())

        self.assertEqual(window.close(), 1, "a stopped download finished nothing")
        text = "\n".join(watch.lines())
        self.assertIn("the window closes during the download: the download stops, nothing was installed", text)
        self.assertIn("window closed, outcome 1", text)
        self.assertFalse(target.exists())
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        download = temp_folder() / f"qor-web-setup-{pid}"
        self.assertTrue(wait_until(lambda: not download.exists()), download)

    @staticmethod
    def _try_install(bridge, target):
        try:
            bridge.invoke("install", {"dir": windows_path(target), "autostart": False, "desktop": False})
        except Exception:  # noqa: BLE001 - the window closed under the request, however the client says so
            pass


class UninstallFromThePage(WindowTestCase):
    def test_uninstall_window(self):
        d, exe = installer("uninstall", "2.0.0")
        target = d / "QOR"
        self.assertEqual(run_setup(exe, ["/S", "/D=" + windows_path(target)]).code, 0)
        settings = USER_DIR / "AppData" / "Roaming" / "ru.verrin.overlay" / "settings.json"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(json.dumps({"hotkey": "Alt+Q", "scale": 2}))
        self.addCleanup(lambda: settings.unlink(missing_ok=True))
        window = self.open(target / "uninstall.exe")
        bridge = window.bridge
        self.assertEqual(window_state(PROBE, UNINSTALL_TITLE)["class"], "QorSetupWindow")
        record = bridge.value("info")
        self.assertEqual((record["mode"], record["relation"], record["dir"], record["dirFixed"],
                          record["installedVersion"], record["desktop"], record["hotkey"]),
                         ("uninstall", "fresh", windows_path(target), True, None, True, "Alt+Q"))
        self.assertEqual(bridge.error("install", {"dir": "C:\\QOR", "autostart": True, "desktop": True}),
                         "это программа удаления")
        self.assertIsNone(bridge.value("uninstall", {"removeData": False}))
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.assertEqual(shortcuts(), [])
        self.assertEqual(window.close(), 0)
        # uninstall.exe and its folder go once the window's process has ended.
        self.assertTrue(wait_until(lambda: not target.exists()), files_under(target))


class TheWindow(WindowTestCase):
    def test_title_size_watchdog_operations_and_a_second_start(self):
        _, exe = installer("window")
        watch = LogWatch()
        window = self.open(exe)
        bridge = window.bridge
        # Nobody shows the window here, so the watchdog does after 4 seconds; it would not log
        # had the window been visible by then.
        self.assertTrue(wait_until(lambda: "the page did not show the window, showing it" in "\n".join(watch.lines())))
        self.assertTrue(wait_until(lambda: (window_state(PROBE, INSTALL_TITLE) or {}).get("visible") == "1"))
        state = window_state(PROBE, INSTALL_TITLE)
        self.assertEqual((state["width"], state["height"], state["caption"]), ("780", "500", "0"))

        self.assertEqual(bridge.window("minimize"), (200, {"ok": True, "value": None}))
        self.assertTrue(wait_until(lambda: window_state(PROBE, INSTALL_TITLE)["iconic"] == "1"))
        self.assertEqual(bridge.window("nonsense")[0], 400)

        # A second start finds the first window, brings it back and exits 0 at once.
        second = run_setup(exe)
        self.assertEqual(second.code, 0)
        self.assertTrue(wait_until(lambda: window_state(PROBE, INSTALL_TITLE)["iconic"] == "0"))
        self.assertEqual(window.proc.poll(), None, "the first window stays")

        self.assertEqual(bridge.window("focus")[0], 200)
        self.assertEqual(bridge.window("start_dragging")[0], 200)
        self.assertEqual(window.close(), 1)
        self.assertTrue(wait_until(lambda: window_state(PROBE, INSTALL_TITLE) is None))


if __name__ == "__main__":
    unittest.main()
