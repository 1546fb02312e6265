"""Speaks to the setup's page bridge as the page does: loopback HTTP/1.1 under the run's token.

A test build of setup.exe writes the page's address into the file that QOR_TEST_PAGE_ADDRESS_FILE
names (and opens no viewer), which is how `start_window` learns it.
"""
import http.client
import json
import os
import socket
import subprocess
import threading
from pathlib import Path
from urllib.parse import urlsplit

from harness import WORK, wait_until, wine_env, windows_path


class Bridge:
    """The page's address, and calls through it."""

    def __init__(self, url: str):
        parts = urlsplit(url)
        assert parts.hostname == "127.0.0.1", url
        self.url = url
        self.port = parts.port
        self.base = parts.path[: parts.path.rindex("/") + 1]  # "/{token}/"
        self.token = self.base.strip("/")
        self.host = f"127.0.0.1:{self.port}"

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)

    def request(self, method, path, body=None, headers=None, connection=None):
        """(status, headers as a dict of lower-case names, body bytes); path is below the token."""
        own = connection is None
        conn = connection or self.connection()
        try:
            conn.request(method, self.base + path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            if own:
                conn.close()

    def invoke(self, command, args=None, connection=None):
        """The answer of a command as the page reads it: (status, {"ok": ..., "value"/"error": ...})."""
        body = json.dumps({} if args is None else args, ensure_ascii=False).encode("utf-8")
        status, headers, data = self.request("POST", "invoke/" + command, body,
                                             {"Content-Type": "application/json",
                                              "Origin": f"http://{self.host}"}, connection)
        assert headers.get("content-type") == "application/json", headers
        return status, json.loads(data.decode("utf-8"))

    def value(self, command, args=None):
        """The value of a command that must succeed."""
        status, answer = self.invoke(command, args)
        assert status == 200 and answer["ok"], (command, status, answer)
        return answer["value"]

    def error(self, command, args=None):
        """The error text of a command that must fail (answered 200, as the page sees failures)."""
        status, answer = self.invoke(command, args)
        assert status == 200 and not answer["ok"], (command, status, answer)
        return answer["error"]

    def window(self, op):
        status, _, data = self.request("POST", "window/" + op, b"")
        return status, json.loads(data.decode("utf-8"))

    def raw(self, data: bytes) -> bytes:
        """Sends bytes as they are and reads until the server closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=120) as s:
            s.sendall(data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)


class Events:
    """The event stream, read on a thread of its own: every event's (name, data) in order."""

    def __init__(self, bridge: Bridge):
        self.sock = socket.create_connection(("127.0.0.1", bridge.port), timeout=300)
        self.sock.sendall(f"GET {bridge.base}events HTTP/1.1\r\nHost: {bridge.host}\r\n"
                          "Accept: text/event-stream\r\n\r\n".encode("ascii"))
        self.head = b""
        self.events = []
        self.comments = 0
        self.ended = False
        self.opened = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        assert self.opened.wait(60), "the event stream did not open"

    def _read(self):
        buffer = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                if not self.opened.is_set():
                    if b"\r\n\r\n" not in buffer:
                        continue
                    self.head, buffer = buffer.split(b"\r\n\r\n", 1)
                    self.opened.set()
                while b"\n\n" in buffer:
                    block, buffer = buffer.split(b"\n\n", 1)
                    self._take(block.decode("utf-8"))
        except OSError:
            pass
        finally:
            self.ended = True
            self.opened.set()

    def _take(self, block):
        name, data = None, None
        for line in block.split("\n"):
            if line.startswith(":"):
                self.comments += 1
            elif line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                assert data is None, "one data line per event"
                data = json.loads(line[len("data: "):])
        if name is not None:
            self.events.append((name, data))

    def progress(self):
        return [data for name, data in list(self.events) if name == "setup://progress"]

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Window:
    """A setup.exe started without "/S" whose page a test plays."""

    def __init__(self, exe: Path, args=(), name="window"):
        self.address_file = WORK / f"{name}.address"
        self.address_file.unlink(missing_ok=True)
        env = wine_env()
        env["QOR_TEST_PAGE_ADDRESS_FILE"] = windows_path(self.address_file)
        self.proc = subprocess.Popen(["wine", str(exe), *args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self.address_file.exists() or self.proc.poll() is not None):
            self.kill()
            raise AssertionError("the setup did not write the page's address")
        if not self.address_file.exists():
            raise AssertionError(f"the setup ended with {self.proc.returncode} before its window")
        self.bridge = Bridge(self.address_file.read_text(encoding="utf-8"))

    def close(self, timeout=120):
        """Closes the window as the page does and gives the setup's exit code."""
        self.bridge.window("close")
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def window_state(probe: Path, title: str):
    """The window's state as window_probe.exe prints it, as a dict; None when there is none."""
    out = subprocess.run(["wine", str(probe), title], env=wine_env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    if out.returncode != 0:
        return None
    return dict(item.split("=", 1) for item in out.stdout.decode("utf-8").split())


def env_path(name):
    return Path(os.environ[name])
