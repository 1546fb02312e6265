#!/usr/bin/env python3
"""An update whose every patch would not fit the setup's 1 MiB index: 3000 edited documents with
long names. `pack lean` and `pack release --previous` keep the index within the bound by carrying
whole the files whose patches save least, say so, and write an update that the independent
reader (the zstd CLI for the frame and the patches) turns into the new folder.

  check_index_bound.py PACK   native pack
"""

import base64
import json
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

from payload_writer import MAGIC_PATCHED, files_of, read_installer, tree
from runner import Pack, check, report
from signing import minimal_pe

HERE = Path(__file__).resolve().parent
SIGNATURES = HERE.parent / "signatures"
MAX_INDEX = 1048576


def write_tree(root: Path, files):
    for path, content in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)


def documents():
    """(old, new, large): 3000 documents with names of about 120 characters, each edited in four
    bytes; a third are 6000 bytes (their patches save much), the rest 300 (theirs save little);
    qor.exe stays as it was."""
    rnd = random.Random(34)
    old, new, large = {}, {}, set()
    for i in range(3000):
        path = f"documents/{'charter-of-the-faction-and-its-memos-' * 2}{i:04d}-{'x' * 24}.txt"
        size = 6000 if i % 3 == 0 else 300
        before = rnd.randbytes(size)
        at = rnd.randrange(size - 4)
        old[path] = before
        new[path] = before[:at] + rnd.randbytes(4) + before[at + 4:]
        if size == 6000:
            large.add(path)
    old["qor.exe"] = new["qor.exe"] = rnd.randbytes(1000)
    return old, new, large


def check_update(name, update: Path, output: str, old_folder: Path, new, large):
    blob = update.read_bytes()
    index_offset, index_length = int.from_bytes(blob[-32:-24], "little"), int.from_bytes(blob[-24:-16], "little")
    index, data, magic = read_installer(blob)
    patched = {p["path"] for p in index["lean"].get("patched", [])}
    whole_again = {f["path"] for f in index["files"]} - patched
    check(index_length <= MAX_INDEX and magic == MAGIC_PATCHED, f"{name}: an index of {index_length} bytes")
    check("files whose patches saved least are carried whole" in output and "over the setup's 1 MiB" in output,
          f"{name}: pack did not say what it gave up: {output}")
    # Only patches that save little were given up, and no more than needed: with one more patch
    # back the index would not fit.
    check(whole_again and not (whole_again & large), f"{name}: large files carried whole: {sorted(whole_again & large)[:3]}")
    check(large <= patched, f"{name}: {len(large - patched)} large files are not patched")
    record = len(json.dumps(index["lean"]["patched"][0], separators=(",", ":"))) + 1
    check(index_length + record > MAX_INDEX, f"{name}: {len(whole_again)} carried whole, more than the bound asks")
    check([k["path"] for k in index["lean"]["kept"]] == ["qor.exe"]
          and files_of(index, data, bases=str(old_folder)) == {p: c for p, c in new.items() if p != "qor.exe"},
          f"{name}: the update does not give the new folder")


def main():
    pack = Pack(sys.argv[1])
    old, new, large = documents()
    with tempfile.TemporaryDirectory(prefix="qor-index-bound-") as w:
        w = Path(w)
        write_tree(w / "old", old)
        write_tree(w / "new", new)
        setup = w / "setup.exe"
        setup.write_bytes(minimal_pe())
        full = pack("full", "--setup", str(setup), "--from", str(w / "new"), "--version", "2.0.0", "--level", "3",
                    "--out", str(w / "full.exe"), "--quiet")
        check(full.returncode == 0, f"full: {full.stderr.decode(errors='replace')}")
        (w / "full.minisig").write_text("untrusted comment: not checked here\nRW\ntrusted comment: t\nx\n")
        r = pack("lean", "--setup", str(setup), "--old", str(w / "old"), "--from", str(w / "new"), "--version",
                 "2.0.0", "--level", "3", "--out", str(w / "lean.exe"), "--full-url", "https://localhost/full.exe",
                 "--full-signature", str(w / "full.minisig"), "--full-file", str(w / "full.exe"), "--quiet")
        out = (r.stdout + r.stderr).decode(errors="replace")
        check(r.returncode == 0, f"lean: exit {r.returncode}: {out}")
        if r.returncode == 0:
            check_update("lean", w / "lean.exe", out, w / "old", new, large)
        check(not [p for p in os.listdir(w) if p.endswith(".partial") or p.endswith(".kept")],
              f"lean left {os.listdir(w)}")

        # The same through pack release --previous, signed with the test key.
        config = json.loads((SIGNATURES / "product-config.test.json").read_text())
        keyed = w / "keyed-setup.exe"
        keyed.write_bytes(minimal_pe() + json.dumps(config).encode())
        env = dict(os.environ, SOURCE_DATE_EPOCH="1765000000")
        def release(out_folder, folder, version, *extra):
            return subprocess.run([pack.program, "release", "--setup", str(keyed), "--from", str(w / folder),
                                   "--version", version, "--key", str(SIGNATURES / "test-updater.key"),
                                   "--site", "https://localhost/releases/" + version, "--level", "3", "--quiet",
                                   "--out", str(w / out_folder), *extra],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=900)
        r1 = release("r1", "old", "1.0.0")
        check(r1.returncode == 0, f"release 1.0.0: {r1.stderr.decode(errors='replace')}")
        r2 = release("r2", "new", "2.0.0", "--previous", str(w / "r1"))
        out = (r2.stdout + r2.stderr).decode(errors="replace")
        check(r2.returncode == 0, f"release --previous: exit {r2.returncode}: {out}")
        if r2.returncode == 0:
            check_update("release", w / "r2" / "QOR-2.0.0-update.exe", out, w / "old", new, large)
    return report("check_index_bound")


if __name__ == "__main__":
    sys.exit(main())
