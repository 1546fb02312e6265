"""Runs the real setup.exe under Wine for end-to-end tests.

CTest passes the test run's Wine prefix (WINEPREFIX) and the programs under test:
QOR_SETUP (the bare setup.exe), QOR_ANSWER_BOX (the helper that answers a message box as a
person would) and QOR_WORK (a scratch folder of this test).
"""
import getpass
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

SETUP = Path(os.environ["QOR_SETUP"])
ANSWER_BOX = Path(os.environ["QOR_ANSWER_BOX"])
WORK = Path(os.environ["QOR_WORK"])
PREFIX = Path(os.environ["WINEPREFIX"])
PRODUCT_ID = "ru.verrin.overlay"
# How long a test waits for a state, in seconds: generous, since Wine on a loaded 2-core machine
# can take seconds for what takes milliseconds alone. A wait that ends early costs nothing.
WAIT_BOUND = 60.0


def wait_until(ready, bound=WAIT_BOUND, interval=0.05):
    """Polls ready() until it gives a true value or bound seconds have passed; returns its last value.

    Wait with this for the very state a test checks next, never sleep a fixed time and then look.
    """
    deadline = time.monotonic() + bound
    while True:
        value = ready()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def windows_path(path: Path) -> str:
    """How a Linux path appears to a Windows program under Wine (drive Z: is the root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def log_file() -> Path:
    return PREFIX / "drive_c" / "users" / getpass.getuser() / "AppData" / "Local" / PRODUCT_ID / "logs" / "setup.log"


class LogWatch:
    """The lines that a run appends to setup.log."""

    def __init__(self):
        path = log_file()
        self.start = path.stat().st_size if path.exists() else 0

    def lines(self):
        path = log_file()
        if not path.exists():
            return []
        data = path.read_bytes()
        start = self.start if len(data) >= self.start else 0
        return data[start:].decode("utf-8").splitlines()


def fresh_dir(name: str) -> Path:
    d = WORK / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d


class Run:
    def __init__(self, code, box_text, log_lines, wine_errors="", image_changed=False):
        self.code = code
        # The program's file changed while the run started (size or time of its last change).
        self.image_changed = image_changed
        self.box_text = box_text
        self.log = log_lines
        # What wine itself printed (its own failures, such as a lost wineserver connection,
        # which end a thread or the process with code 1 and no log line of the setup's).
        self.wine_errors = wine_errors

    def reading(self):
        """Where an exit code the setup never gives at that point came from, as far as what Wine
        printed shows it: Wine's client ends a process with exit(1) when it loses its wineserver
        or cannot start, before or without any of the setup's code."""
        wine_own = [line for line in self.wine_errors.splitlines()
                    if line.startswith(("wine client error", "wine: "))]
        if wine_own:
            return "Wine's own failure ended the process: " + " | ".join(wine_own[:3])
        if self.image_changed:
            return ("the program's file changed while Wine started it: Wine runs a file that is not a "
                    "whole PE image as a Win16/DOS binary, which ends with 1 and prints nothing")
        if self.code == 1 and not self.log:
            return ("exit 1 without a log line and without a Wine error: not a path of the setup's "
                    "(it logs before every exit code it gives, and gives 1 only from its window); "
                    "reproduce with scripts/silent-repeat.sh, which keeps Wine's trace")
        return ""

    def __repr__(self):
        note = self.reading()
        return (f"Run(code={self.code}, box={self.box_text!r}, log={self.log}, wine={self.wine_errors!r})"
                + (f" [{note}]" if note else ""))


def image_state(exe):
    """The size and time of the last change of a program's file, when it is a host path."""
    try:
        st = Path(exe).stat()
    except (OSError, ValueError):
        return None  # a Windows path that only the prefix knows
    return st.st_size, st.st_mtime_ns


def run_setup(exe: Path, args=(), answer_box=False, timeout=120, env=None, button="ok") -> Run:
    """Starts exe under Wine; with answer_box, waits for its message box, reads it and presses
    its button ("ok", "yes" or "no"). env adds variables to the setup's environment (programs
    it starts inherit them)."""
    watch = LogWatch()
    image = image_state(exe)
    # Wine's own messages through a file: a pipe would be held open by Wine's helper processes.
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen(["wine", str(exe), *args], env=dict(wine_env(), **(env or {})), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=errors)
    box_text = None
    try:
        if answer_box:
            # Through a file: a Wine helper process started now would hold a pipe open.
            with tempfile.TemporaryFile() as out:
                answer = subprocess.run(["wine", str(ANSWER_BOX), "--timeout-ms", str(int(WAIT_BOUND * 1000)),
                                         "--button", button],
                                        env=wine_env(),
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                        timeout=timeout)
                out.seek(0)
                if answer.returncode == 0:
                    box_text = out.read().decode("utf-8").rstrip("\r\n")
        code = proc.wait(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
    errors.seek(0)
    wine_errors = errors.read().decode("utf-8", "replace")
    errors.close()
    # The setup writes and closes its log before it ends, so the lines are there now.
    image_changed = image is not None and image_state(exe) != image
    return Run(code, box_text, watch.lines(), wine_errors, image_changed)


def signed_probe(*args) -> str:
    """Runs signed_probe.exe (QOR_SIGNED_PROBE), which trusts a test root in the prefix, asks
    WinVerifyTrust and writes uninstallers; its output goes through a file (a Wine helper would
    hold a pipe)."""
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(["wine", os.environ["QOR_SIGNED_PROBE"], *args], env=wine_env(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=120)
        out.seek(0)
        text = out.read().decode("utf-8", errors="replace").strip()
    if done.returncode != 0:
        raise AssertionError(f"signed_probe {args}: {text}")
    return text
