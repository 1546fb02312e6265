#!/usr/bin/env python3
"""The progress line of pack full, pack lean and pack extract: drawn in place on a terminal (a
pseudo-terminal here), absent through a pipe and with --quiet, and never in the output file.

  check_progress.py PACK             native pack
  check_progress.py --wine RUN PACK  pack.exe under Wine: Wine gives a program on a terminal a
                                     console, which it draws with escape sequences of its own
"""

import os
import random
import re
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from payload_writer import files_of, read_installer, tree
from runner import Pack, check, report


def on_terminal(*command, timeout=300):
    """Runs the command with its three streams on a pseudo-terminal; gives (exit code, output).
    Reads until the command has ended and the terminal is drained, not until every holder of
    the terminal has closed it: a helper that Wine starts may keep it open."""
    master, slave = os.openpty()
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    out = bytearray()
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: every writer has closed the terminal
                    break
                if not chunk:
                    break
                out += chunk
            elif process.poll() is not None:
                break
        code = process.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()
    return code, out.decode(errors="replace")


def through_pipe(*command):
    r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


LINE = r"\r{phase} +[0-9.]+ of [0-9.]+ (B|kB|MB) \([0-9]+%\), (--|[0-9]+\.[0-9]) MB/s, (--:--|[0-9:]+) left"


def drawn(output, phase):
    return re.search(LINE.format(phase=phase), output) is not None


def check_line_in_place(name, output, phases, last):
    """The line is redrawn with "\r" and never ended, then blanked; what comes last ("pack:
    ..." or the summary) starts on the blanked line and holds the only newline."""
    for phase in phases:
        check(drawn(output, phase), f"{name}: no {phase} line on the terminal: {output[-400:]!r}")
    segments = output.replace("\r\n", "\n").split("\r")
    check(len(segments) >= 3 and segments[0] == "" and segments[-2].strip(" ") == "" and
          segments[-1].startswith(last) and "\n" not in "".join(segments[:-1]),
          f"{name}: the line was not drawn in place and taken away: {output[-400:]!r}")


def make_folders(w):
    rnd = random.Random(5)
    # Text that level 19 takes a moment over, a few files of it, and one empty file.
    words = [b"charter ", b"memo ", b"faction ", b"form ", b"overlay ", b"window "]
    product = {
        "qor.exe": rnd.randbytes(300_000),
        "base/text.txt": b"".join(rnd.choice(words) for _ in range(400_000)),
        "base/empty.txt": b"",
        "model/w.bin": rnd.randbytes(1_000_000),
    }
    for path, content in product.items():
        (w / "new" / path).parent.mkdir(parents=True, exist_ok=True)
        (w / "new" / path).write_bytes(content)
        if path != "qor.exe":
            (w / "old" / path).parent.mkdir(parents=True, exist_ok=True)
            (w / "old" / path).write_bytes(content)
    (w / "old" / "qor.exe").write_bytes(b"the old program")
    (w / "setup.exe").write_bytes(b"MZ" + rnd.randbytes(5_000))
    (w / "full.minisig").write_text("untrusted comment: signature\nRWQ...\n")
    return product


def full_args(w, out, path=str):
    return ["full", "--setup", path(w / "setup.exe"), "--from", path(w / "new"), "--version", "2.0.0",
            "--out", path(w / out), "--floats", "model/*.bin=0"]


def check_native(pack, w, product):
    code, output = on_terminal(pack, *full_args(w, "terminal.exe"))
    check(code == 0, f"full on a terminal: exit {code}: {output[-400:]!r}")
    check_line_in_place("full", output, ["compressing", "writing"], "full installer ")

    code, out, err = through_pipe(pack, *full_args(w, "pipe.exe"))
    check(code == 0 and err == "" and "\r" not in out and out.startswith("full installer "),
          f"full through a pipe printed more than its summary: {out!r} {err!r}")
    # The line never reaches the file: both runs wrote the same bytes, and they hold the product.
    blob = (w / "pipe.exe").read_bytes()
    check((w / "terminal.exe").read_bytes() == blob, "full: the run on a terminal wrote other bytes")
    index, data, _ = read_installer(blob)
    check(files_of(index, data) == product, "full: the installer does not hold the product")

    code, output = on_terminal(pack, *full_args(w, "quiet.exe"), "--quiet")
    check(code == 0 and "\r" not in output.replace("\r\n", "\n") and output.startswith("full installer "),
          f"full --quiet drew a line: {output!r}")

    code, output = on_terminal(pack, "lean", "--setup", str(w / "setup.exe"), "--old", str(w / "old"),
                               "--from", str(w / "new"), "--version", "2.0.0", "--out", str(w / "lean.exe"),
                               "--full-url", "https://qor-overlay.ru/QOR-Setup.exe", "--full-size", str(len(blob)),
                               "--full-signature", str(w / "full.minisig"))
    check(code == 0, f"lean on a terminal: exit {code}: {output[-400:]!r}")
    check_line_in_place("lean", output, ["reading", "compressing", "writing"], "lean update ")

    # release: every phase of the full installer, the lean update and the signatures, on one line.
    config = Path(__file__).resolve().parent.parent / "signatures" / "product-config.test.json"
    (w / "keyed-setup.exe").write_bytes((w / "setup.exe").read_bytes() + config.read_bytes())
    (w / "previous").mkdir()
    code, output = on_terminal(pack, "release", "--setup", str(w / "keyed-setup.exe"), "--from", str(w / "old"),
                               "--version", "1.0.0", "--out", str(w / "previous" / "r"), "--timestamp", "1",
                               "--key", str(config.with_name("test-updater.key")), "--site", "https://localhost/q",
                               "--quiet")
    check(code == 0, f"release --quiet: exit {code}: {output[-400:]!r}")
    code, output = on_terminal(pack, "release", "--setup", str(w / "keyed-setup.exe"), "--from", str(w / "new"),
                               "--version", "2.0.0", "--out", str(w / "release"), "--timestamp", "1",
                               "--key", str(config.with_name("test-updater.key")), "--site", "https://localhost/q",
                               "--previous", str(w / "previous" / "r"))
    check(code == 0, f"release on a terminal: exit {code}: {output[-400:]!r}")
    check_line_in_place("release", output, ["compressing", "writing", "signing", "verifying", "reading"],
                        "release ")

    code, output = on_terminal(pack, "extract", str(w / "pipe.exe"), "--to", str(w / "out"))
    check(code == 0, f"extract on a terminal: exit {code}: {output[-400:]!r}")
    check_line_in_place("extract", output, ["writing"], "extracted ")
    check(tree(w / "out") == product, "extract on a terminal gave other files")

    code, out, err = through_pipe(pack, "extract", str(w / "pipe.exe"), "--to", str(w / "out-pipe"))
    check(code == 0 and err == "" and "\r" not in out, f"extract through a pipe: {out!r} {err!r}")

    # A failure on a terminal: the line is gone before the error is printed.
    damaged = bytearray(blob)
    middle = len(blob) - 32 - len(data) // 2
    damaged[middle:middle + 64] = bytes(64)
    (w / "damaged.exe").write_bytes(damaged)
    code, output = on_terminal(pack, "extract", str(w / "damaged.exe"), "--to", str(w / "out-damaged"))
    check(code == 1, f"extract of a damaged installer: exit {code}")
    check_line_in_place("extract of a damaged installer", output, ["writing"], "pack: unpacking failed")


ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def check_wine(run, program, w, product):
    """What Wine's console shows is redrawn its own way (escape sequences, blanks as cursor
    moves), so only the phase's name is looked for; the pipe and the bytes are checked as natively."""
    pack = Pack(program, wine_run=run)
    code, output = on_terminal("wine", program, *full_args(w, "terminal.exe", pack.path))
    shown = ESCAPE.sub("", output)
    check(code == 0 and "compressing" in shown, f"full on a Windows console: exit {code}: {shown[-400:]!r}")
    code, output = on_terminal("wine", program, *full_args(w, "quiet.exe", pack.path), "--quiet")
    shown = ESCAPE.sub("", output)
    check(code == 0 and "compressing" not in shown and "writing" not in shown,
          f"full --quiet on a Windows console: exit {code}: {shown[-400:]!r}")
    r = pack(*full_args(w, "pipe.exe", pack.path))
    check(r.returncode == 0 and r.stderr == b"", f"full through files under Wine: {r}")
    blob = (w / "pipe.exe").read_bytes()
    check((w / "terminal.exe").read_bytes() == blob, "full under Wine: the run on a console wrote other bytes")
    index, data, _ = read_installer(blob)
    check(files_of(index, data) == product, "full under Wine: the installer does not hold the product")


def main():
    args = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="qor-pack-progress-") as w:
        w = Path(w)
        product = make_folders(w)
        if args[0] == "--wine":
            check_wine(args[1], args[2], w, product)
        else:
            check_native(args[0], w, product)

    return report("pack progress checks")


if __name__ == "__main__":
    sys.exit(main())
