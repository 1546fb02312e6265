"""Runs a Windows test program under Wine with the local HTTPS servers of the download tests.

  with_servers.py --certs DIR --fixtures DIR -- PROGRAM [ARGS...]

Starts one server per fixture root (www, www-cut, www-empty), tells the program where they
are (QOR_TEST_HTTPS, QOR_TEST_HTTPS_CUT, QOR_TEST_HTTPS_EMPTY), and serves www also over plain
HTTP (QOR_TEST_HTTP_PLAIN) and behind an untrusted, an expired and a wrong host's certificate
(QOR_TEST_HTTPS_UNTRUSTED, _EXPIRED, _WRONGHOST); it tells where the fixtures lie
(QOR_FETCH_FIXTURES), runs it through tests/wine/run.sh and returns its exit code. The test CA
must already be trusted in the prefix (the https_ca fixture).
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "https"))
from server import HttpsServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True, type=Path)
    parser.add_argument("--fixtures", required=True, type=Path)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    cert, key = args.certs / "localhost.pem", args.certs / "localhost.key"
    servers = {f"HTTPS{name}": HttpsServer(args.fixtures / root, cert, key).start()
               for name, root in (("", "www"), ("_CUT", "www-cut"), ("_EMPTY", "www-empty"))}
    # The same files over plain HTTP, and behind certificates that must be refused.
    servers["HTTP_PLAIN"] = HttpsServer(args.fixtures / "www").start()
    for bad in ("untrusted", "expired", "wronghost"):
        servers[f"HTTPS_{bad.upper()}"] = HttpsServer(args.fixtures / "www", args.certs / f"{bad}.pem",
                                                      args.certs / f"{bad}.key").start()
    env = dict(os.environ, QOR_FETCH_FIXTURES=str(args.fixtures.resolve()))
    for name, server in servers.items():
        env[f"QOR_TEST_{name}"] = server.base
    try:
        return subprocess.run([str(HERE.parent / "wine" / "run.sh"), *program], env=env,
                              stdin=subprocess.DEVNULL).returncode
    finally:
        for server in servers.values():
            server.stop()


if __name__ == "__main__":
    sys.exit(main())
