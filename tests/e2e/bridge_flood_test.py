"""The page bridge of the real setup.exe under Wine, flooded: many slow clients that never show the
token hold every place the bridge allows and reconnect as soon as they are closed (evicted for a
newcomer or timed out), while the page polls `info` on fresh connections and on its kept one. For
a bounded time; afterwards the bridge must still answer and must have logged no failure to accept.

QOR_FLOOD_SECONDS sets the time (30 by default), QOR_FLOOD_CLIENTS the slow clients (64)."""
import os
import socket
import threading
import time
import unittest

from harness import SETUP, LogWatch
from page_client import Window
from products import forget_every_copy, make_product, pack_full, record_webview2, work_dir

FLOOD_SECONDS = float(os.environ.get("QOR_FLOOD_SECONDS", "30"))
FLOOD_CLIENTS = int(os.environ.get("QOR_FLOOD_CLIENTS", "64"))


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def __getitem__(self, what):
        with self.lock:
            return self.counts.get(what, 0)

    def __repr__(self):
        with self.lock:
            return repr(dict(sorted(self.counts.items())))


def slow_client(port, stop, tally):
    """Connects, sends the first bytes of a request without the token, and waits; reconnects at
    once when the bridge closes it."""
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                tally.add("slow connected")
                s.sendall(b"GET /")
                s.settimeout(0.2)
                while not stop.is_set():
                    try:
                        if s.recv(4096) == b"":
                            tally.add("slow closed by the bridge")
                            break
                    except socket.timeout:
                        continue
        except ConnectionRefusedError:
            tally.add("slow refused")
            # A port that refuses is the fault this test looks for; do not spin on it.
            stop.wait(0.05)
        except OSError:
            tally.add("slow reset")


class BridgeFlood(unittest.TestCase):
    def setUp(self):
        forget_every_copy()
        record_webview2(True)

    def test_evictions_under_a_flood_leave_the_bridge_answering(self):
        d = work_dir("flood")
        exe = pack_full(make_product(d / "product", "1.0.0"), "1.0.0", d / "QOR-Setup-1.0.0.exe", SETUP)
        watch = LogWatch()
        window = Window(exe, name="flood")
        self.addCleanup(window.kill)
        bridge = window.bridge
        # The page's kept-alive connection has shown the token before the crowd comes: it is never
        # evicted, so every one of its polls must be answered.
        kept = bridge.connection()
        self.assertEqual(bridge.invoke("info", connection=kept)[0], 200)

        stop = threading.Event()
        tally = Tally()
        clients = [threading.Thread(target=slow_client, args=(bridge.port, stop, tally), daemon=True)
                   for _ in range(FLOOD_CLIENTS)]
        for t in clients:
            t.start()
        kept_failures = []
        deadline = time.monotonic() + FLOOD_SECONDS
        try:
            # A bridge that has died fails every poll at once: a few failures decide the test.
            while time.monotonic() < deadline and len(kept_failures) < 20:
                try:
                    status, answer = bridge.invoke("info", connection=kept)
                    if status != 200 or not answer["ok"]:
                        kept_failures.append((status, answer))
                except OSError as e:
                    kept_failures.append(repr(e))
                    kept = bridge.connection()
                # A fresh connection may find every place taken by connections being evicted and
                # be closed unanswered; each is counted, and it only has to work afterwards.
                try:
                    status, answer = bridge.invoke("info")
                    tally.add("fresh poll answered" if status == 200 and answer["ok"] else f"fresh poll {status}")
                except OSError as e:
                    tally.add(f"fresh poll {type(e).__name__}")
        finally:
            stop.set()
            for t in clients:
                t.join(60)
        kept.close()

        self.assertEqual(kept_failures[:3], [],
                         f"the page's kept connection failed {len(kept_failures)} times under the flood "
                         f"(the first three shown): {tally}")
        # The flood reached the limit: the bridge closed slow clients to make room or on their time.
        self.assertGreater(tally["slow closed by the bridge"], 0, repr(tally))
        # Afterwards the bridge answers at once: fresh connections, the page's files and commands.
        for _ in range(3):
            self.assertEqual(bridge.value("info")["mode"], "install", repr(tally))
            self.assertEqual(bridge.request("GET", "setup.html")[0], 200, repr(tally))
        self.assertEqual(tally["slow refused"], 0, f"the bridge's port refused connections: {tally}")
        self.assertEqual(window.close(), 1)
        text = "\n".join(watch.lines())
        self.assertNotIn("page bridge stopped accepting", text)
        self.assertNotIn("page bridge could not accept", text)
        print(f"flood of {FLOOD_CLIENTS} slow clients for {FLOOD_SECONDS:.0f} s: {tally}", flush=True)


if __name__ == "__main__":
    unittest.main()
