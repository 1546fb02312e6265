"""Runs the setup's silent paths again and again, looking for a run that ends with an exit code
other than the one its path gives, and keeps the evidence of the first such run.

  silent_repeat.py [--rounds N] [--neighbours K] [--out DIR]

One round is five runs of the real setup.exe: the bare setup with /S (no payload: 2), a silent
install of 1.0.0 (0), the upgrade to 1.1.0 (0), the installed uninstall.exe /S (0) and a
silent install with no WebView2 recorded, whose bootstrapper download fails (2). K neighbours
start and end Windows programs in the same prefix meanwhile, as the other tests of a CTest run
do. Every run has Wine's trace on (WINEDEBUG, +process,+seh,+loaddll by default); the trace of
a run that ends as its path says is dropped. At the first run that does not, the harness stops
(no retry) and leaves in DIR: Wine's trace, the exit code as the harness saw it, the setup's log
lines of that run and whether the log was opened at all, and prints its reading of them.

Meant for scripts/silent-repeat.sh, which brings up a prefix of its own and the CPU burners.
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

from harness import SETUP, LogWatch, log_file, wait_until, wine_env
from products import (DEFAULT_FOLDER, UNINSTALL_KEY, forget_every_copy, make_product, pack_full, record_webview2,
                      reg_values, work_dir)

TRACE = os.environ.get("QOR_REPEAT_WINEDEBUG", "+process,+seh,+loaddll")


class Path_:
    """One silent path: how to start it and the exit code it gives."""

    def __init__(self, name, command, expected, before=None, after=None):
        self.name, self.command, self.expected, self.before, self.after = name, command, expected, before, after


def quiet_uninstaller():
    quiet = reg_values(UNINSTALL_KEY)["QuietUninstallString"]
    exe, _, rest = quiet.partition('" ')
    return [exe.strip('"'), rest]


def wait_uninstalled():
    # The uninstaller removes itself and the folder once it has ended.
    assert wait_until(lambda: not DEFAULT_FOLDER.exists()), "the folder stayed after the uninstall"


def paths(d):
    v1 = pack_full(make_product(d / "v1", "1.0.0"), "1.0.0", d / "QOR-Setup-1.0.0.exe", SETUP)
    v2 = pack_full(make_product(d / "v2", "1.1.0", extra={"base/new.txt": b"new in 1.1.0\n"}, drop=["base/old.txt"]),
                   "1.1.0", d / "QOR-Setup-1.1.0.exe", SETUP)
    return [
        Path_("no payload", lambda: [str(SETUP), "/S"], 2),
        Path_("install 1.0.0", lambda: [str(v1), "/S"], 0),
        Path_("upgrade to 1.1.0", lambda: [str(v2), "/S"], 0),
        Path_("uninstall", quiet_uninstaller, 0, after=wait_uninstalled),
        Path_("install without WebView2", lambda: [str(v1), "/S"], 2, before=lambda: record_webview2(False),
              after=lambda: (record_webview2(True), forget_every_copy())),
    ]


def neighbour(stop: threading.Event, count):
    """Starts and ends small Windows programs in the prefix, as the tests beside a CTest run do."""
    while not stop.is_set():
        subprocess.run(["wine", "cmd", "/c", "exit", "0"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        count[0] += 1


def reading(code, trace_text, lines, log_opened):
    """What the evidence says about where the exit code came from."""
    notes = []
    wine_own = [line for line in trace_text.splitlines()
                if line.startswith(("wine client error", "wine: ")) or "wineserver" in line and "error" in line]
    if wine_own:
        notes.append("Wine's own client failed (its server_protocol_error and fatal_error end the process with "
                     "exit(1), before or without the setup's code): " + " | ".join(wine_own[:5]))
    if "as Win16/DOS binary" in trace_text:
        notes.append("Wine did not load the program as a Windows x64 image and started it as a Win16/DOS "
                     "binary (through start.exe and winevdm, which ends with 1 and prints nothing under "
                     "WINEDEBUG=-all): the file was not a whole PE image when Wine read it")
    codes = {}
    for line in trace_text.splitlines():
        if "seh:dispatch_exception code=" in line:
            code_ = line.split("code=", 1)[1].split()[0]
            codes[code_] = codes.get(code_, 0) + 1
    if codes:
        # 20474343 is a C++ exception thrown by GCC's runtime; 6ba (RPC server unavailable) and
        # 406d1388 (a thread's name) are raised and caught inside Wine's own DLLs at every start.
        notes.append("exceptions traced, by code: " + ", ".join(f"{c}: {n}" for c, n in sorted(codes.items())))
    if not log_opened:
        notes.append("the setup's log was never written in this run: the process ended before open_log_file() "
                     "and its first line, or the log could not be opened")
    elif lines:
        notes.append(f"the log's last line: {lines[-1]}")
    if code == 1 and not wine_own and "20474343" not in codes:
        notes.append("exit 1 with no Wine error and no exception traced: look at the +process lines of the trace")
    return notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--neighbours", type=int, default=1)
    parser.add_argument("--out", type=Path, default=Path(os.environ["QOR_WORK"]) / "silent-repeat")
    options = parser.parse_args()
    shutil.rmtree(options.out, ignore_errors=True)
    options.out.mkdir(parents=True)
    d = work_dir("silent-repeat")
    forget_every_copy()
    record_webview2(True)
    runs = paths(d)

    stop = threading.Event()
    started = [0]
    neighbours = [threading.Thread(target=neighbour, args=(stop, started), daemon=True)
                  for _ in range(options.neighbours)]
    for t in neighbours:
        t.start()
    trace = options.out / "wine-trace.txt"
    done = 0
    began = time.monotonic()
    try:
        for round_ in range(1, options.rounds + 1):
            for path in runs:
                if path.before:
                    path.before()
                watch = LogWatch()
                size_before = log_file().stat().st_size if log_file().exists() else -1
                env = dict(wine_env(), WINEDEBUG=TRACE)
                with open(trace, "wb") as err:
                    proc = subprocess.run(["wine", *path.command()], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=err, timeout=600)
                code = proc.returncode
                done += 1
                if code != path.expected:
                    lines = watch.lines()
                    size_after = log_file().stat().st_size if log_file().exists() else -1
                    log_opened = size_after != size_before
                    trace_text = trace.read_text("utf-8", "replace")
                    (options.out / "setup-log-of-the-run.txt").write_text("\n".join(lines) + "\n", "utf-8")
                    notes = reading(code, trace_text, lines, log_opened)
                    (options.out / "verdict.txt").write_text(
                        f"run {done} (round {round_}, {path.name}): exit {code}, expected {path.expected}\n"
                        f"log opened in this run: {log_opened} ({len(lines)} lines)\n" + "\n".join(notes) + "\n",
                        "utf-8")
                    print(f"FAILED at run {done} (round {round_}, {path.name}): exit {code}, expected {path.expected}; "
                          f"log opened: {log_opened}")
                    for note in notes:
                        print("  " + note)
                    print(f"  evidence kept in {options.out} (wine-trace.txt, setup-log-of-the-run.txt, verdict.txt)")
                    print("  trace tail:")
                    for line in trace_text.splitlines()[-25:]:
                        print("    " + line)
                    return 1
                if path.after:
                    path.after()
            print(f"round {round_}: {done} runs as expected ({time.monotonic() - began:.0f} s, "
                  f"{started[0]} neighbour programs)", flush=True)
    finally:
        stop.set()
        for t in neighbours:
            t.join(300)
    trace.unlink(missing_ok=True)
    print(f"{done} silent runs, every one with its path's exit code")
    return 0


if __name__ == "__main__":
    sys.exit(main())
