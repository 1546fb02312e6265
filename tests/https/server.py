"""A small HTTPS server for the download tests: serves files from a folder, counts requests,
and misbehaves on request.

A path that starts with a behaviour prefix is served as the rest of the path with that
behaviour:

  /~404/x             status 404, no body
  /~stall/S/x         waits S seconds before the status line, then serves x
  /~stall-body/S/x    sends half of x, waits S seconds, sends the rest
  /~short/x           announces x's length, sends half of it and closes the TLS session
  /~cut/x             announces x's length, sends half of it and resets the TCP connection
  /~changing/x        the first request gets x, every later one x with its first byte flipped
  /~endless/x         no length; bytes until the client goes away
  /~count?p=/x        the number of requests made so far for the path /x, as text
  /~redirect?to=U     status 302 with Location U (the query's value, percent-decoded)
  /~loop              status 302 back to itself by a relative Location, for ever
  /~trickle/MS/x      announces x's length, then sends one byte every MS milliseconds

A path that ends in "/" is served from the file "index" in that folder (the WebView2 link's
path is a folder with a query).

Run as a program it starts one server per --root and writes their ports, one a line, to
--ready; it stops on SIGTERM or SIGINT.
"""
import argparse
import http.server
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from collections import Counter
from pathlib import Path

CHUNK = 1 << 20


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QORTestServer"

    def log_message(self, fmt, *args):  # quiet: the tests read the counts, not a log
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        if path == "/~count":
            query = urllib.parse.parse_qs(parsed.query)
            body = str(self.server.counts[query.get("p", [""])[0]]).encode()
            return self._send_headers(200, len(body)) or self._write(body)
        with self.server.lock:
            self.server.counts[path] += 1
            seen = self.server.counts[path]
        if path == "/~redirect":
            return self._redirect(urllib.parse.parse_qs(parsed.query)["to"][0])
        if path == "/~loop":
            return self._redirect("~loop")
        behaviour, rest = self._split(path)
        if behaviour == "404":
            return self._send_headers(404, 0)
        if behaviour == "stall":
            seconds, _, rest = rest.partition("/")
            time.sleep(float(seconds))
            rest = "/" + rest
            behaviour = None
        if behaviour == "stall-body":
            seconds, _, rest = rest.partition("/")
            return self._serve(rest, pause=float(seconds))
        if behaviour == "endless":
            return self._endless()
        if behaviour == "trickle":
            milliseconds, _, rest = rest.partition("/")
            return self._trickle("/" + rest, float(milliseconds) / 1000)
        data = self._read(rest)
        if data is None:
            return self._send_headers(404, 0)
        if behaviour == "changing" and seen > 1 and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        if behaviour in ("short", "cut"):
            self._send_headers(200, len(data))
            self._write(data[: len(data) // 2])
            return self._close_short() if behaviour == "short" else self._reset()
        self._send_headers(200, len(data))
        self._write(data)

    def _split(self, path):
        if path.startswith("/~"):
            behaviour, _, rest = path[2:].partition("/")
            return behaviour, rest if behaviour in ("stall", "stall-body", "trickle") else "/" + rest
        return None, path

    def _read(self, path):
        if path.endswith("/"):
            path += "index"
        target = (self.server.root / path.lstrip("/")).resolve()
        if self.server.root not in target.parents or not target.is_file():
            return None
        return target.read_bytes()

    def _send_headers(self, status, length):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def _write(self, data):
        view = memoryview(data)
        for i in range(0, len(view), CHUNK):
            self.wfile.write(view[i : i + CHUNK])
        self.wfile.flush()

    def _serve(self, path, pause):
        data = self._read(path)
        if data is None:
            return self._send_headers(404, 0)
        self._send_headers(200, len(data))
        self._write(data[: len(data) // 2])
        time.sleep(pause)
        self._write(data[len(data) // 2 :])

    def _redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def _trickle(self, path, pause):
        data = self._read(path)
        if data is None:
            return self._send_headers(404, 0)
        self._send_headers(200, len(data))
        try:
            for i in range(len(data)):
                if self.server.stopping.wait(pause):
                    return
                self.wfile.write(data[i : i + 1])
                self.wfile.flush()
        except (OSError, ssl.SSLError):
            pass  # the client gave up, as it should

    def _endless(self):
        self._send_headers(200, None)
        block = bytes(65536)
        try:
            while not self.server.stopping.is_set():
                self.wfile.write(block)
        except (OSError, ssl.SSLError):
            pass  # the client hung up, as it should

    def _close_short(self):
        # A clean TLS close: the body just ends early. The client is still waiting for the rest
        # and never answers the close_notify, so the wait for its answer is short.
        self.connection.settimeout(1)
        try:
            self.connection.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass
        self._close_now()

    def _reset(self):
        # SO_LINGER with a zero time-out: closing sends a TCP reset, no TLS close.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self._close_now()

    def _close_now(self):
        # The socket closes only when the reader made from it closes too.
        self.rfile.close()
        self.connection.close()


class HttpsServer(http.server.ThreadingHTTPServer):
    """Without cert and key it speaks plain HTTP: the listener that redirects must never reach."""
    daemon_threads = True

    def __init__(self, root: Path, cert: Path = None, key: Path = None, port: int = 0):
        super().__init__(("127.0.0.1", port), _Handler)
        self.root = Path(root).resolve()
        self.counts = Counter()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.scheme = "https" if cert else "http"
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(str(cert), str(key))
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.thread = None

    @property
    def port(self):
        return self.server_address[1]

    @property
    def base(self):
        # The certificate names localhost; WinINet refuses an address by number.
        return f"{self.scheme}://localhost:{self.port}"

    def requests(self) -> int:
        """Requests seen, every path counted."""
        with self.lock:
            return sum(self.counts.values())

    def start(self):
        self.thread = threading.Thread(target=self.serve_forever, name=f"https-{self.port}", daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--certs", required=True, type=Path, help="folder with localhost.pem and localhost.key")
    parser.add_argument("--root", required=True, type=Path, action="append")
    parser.add_argument("--ready", required=True, type=Path)
    args = parser.parse_args()
    servers = [HttpsServer(r, args.certs / "localhost.pem", args.certs / "localhost.key").start() for r in args.root]
    args.ready.write_text("".join(f"{s.port}\n" for s in servers))
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    for s in servers:
        s.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
