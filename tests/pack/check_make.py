#!/usr/bin/env python3
"""What the pack tool writes, read back by the independent reader (hand-parsed trailer and
index, the zstd CLI for the data): full, lean and web payloads, the same bytes on every run,
and refusals that leave nothing behind.

  check_make.py PACK            native pack
  check_make.py --wine RUN PACK pack.exe under Wine
"""

import base64
import hashlib
import os
import random
import shutil
import sys
import tempfile
from pathlib import Path

from payload_writer import MAGIC_LEAN, MAGIC_PATCHED, MAGIC_PLAIN, files_of, index_json, read_installer, tree
from runner import Pack, check, report


def write_tree(root, files):
    for path, content in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)


def main():
    args = sys.argv[1:]
    wine = args[0] == "--wine"
    pack = Pack(args[2], wine_run=args[1]) if wine else Pack(args[0])
    rnd = random.Random(3)
    old = {
        "qor.exe": rnd.randbytes(200_000),
        "model/w.bin": b"HEAD" * 16 + rnd.randbytes(1_500_000),
        "model/small.bin": rnd.randbytes(70),
        "base/readme.txt": b"read me\n" * 100,
        "base/gone.txt": b"removed in the new version",
    }
    new = dict(old)
    del new["base/gone.txt"]
    new["qor.exe"] = rnd.randbytes(200_001)
    new["base/empty.txt"] = b""
    new["Model/x.txt"] = b"not the model group"

    with tempfile.TemporaryDirectory(prefix="qor-pack-make-") as w:
        w = Path(w)
        write_tree(w / "old", old)
        write_tree(w / "new", new)
        setup = w / "setup.exe"
        setup.write_bytes(b"MZ" + rnd.randbytes(10_000))
        (w / "full.minisig").write_text("untrusted comment: signature from minisign secret key\nRWQ...\n")
        P = pack.path

        def run(name, *args):
            r = pack(*args)
            check(r.returncode == 0, f"{name}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
            return r

        # Full installer: every file, sorted by path, float rule applied, data decoded by the CLI.
        r = run("full", "full", "--setup", P(setup), "--from", P(w / "new"), "--version", "1.2.0",
                "--out", P(w / "full.exe"), "--floats", "model/*.bin=64", "--level", "3")
        # Not a terminal: no progress line, so a pipeline's log holds the summary alone.
        check(r.stderr == b"" and b"\r" not in r.stdout.replace(b"\r\n", b"\n"), f"full: more than a summary: {r}")
        blob = (w / "full.exe").read_bytes()
        index, data, magic = read_installer(blob)
        check(magic == MAGIC_PLAIN and blob.startswith(setup.read_bytes()), "full: magic or image")
        expected = [{"path": p, "size": len(new[p]), "floatsFrom": 64 if p.startswith("model/") and p.endswith(".bin") else None}
                    for p in sorted(new)]
        raw_index = blob[len(setup.read_bytes()):len(blob) - 32 - len(data)]
        check(raw_index == index_json("1.2.0", expected), f"full: index written otherwise: {raw_index[:200]}")
        check(files_of(index, data) == new, "full: the data does not decode to the product's files")

        # The same inputs give the same bytes, whatever the thread count.
        run("full again", "full", "--setup", P(setup), "--from", P(w / "new"), "--version", "1.2.0",
            "--out", P(w / "full2.exe"), "--floats", "model/*.bin=64", "--level", "3", "--threads", "1")
        check((w / "full2.exe").read_bytes() == blob, "full: a second run wrote other bytes")

        # Lean update: changed files carried, unchanged ones kept with size and SHA-256.
        run("lean", "lean", "--setup", P(setup), "--old", P(w / "old"), "--from", P(w / "new"), "--version", "1.2.0",
            "--out", P(w / "lean.exe"), "--full-url", "https://qor-overlay.ru/QOR-Setup.exe",
            "--full-mirror", "https://mirror.example/QOR-Setup.exe", "--full-file", P(w / "full.exe"),
            "--full-signature", P(w / "full.minisig"), "--floats", "model/*.bin=64", "--level", "3")
        index, data, magic = read_installer((w / "lean.exe").read_bytes())
        check(magic == MAGIC_LEAN, "lean: magic")
        changed = {p: c for p, c in new.items() if old.get(p) != c}
        check(files_of(index, data) == changed, f"lean: carried {[f['path'] for f in index['files']]}")
        kept = [{"path": p, "size": len(new[p]), "sha256": hashlib.sha256(new[p]).hexdigest()}
                for p in sorted(new) if p not in changed]
        full = {"url": "https://qor-overlay.ru/QOR-Setup.exe", "mirrors": ["https://mirror.example/QOR-Setup.exe"],
                "signature": base64.b64encode((w / "full.minisig").read_bytes()).decode(), "size": len(blob)}
        check(index.get("lean") == {"kept": kept, "full": full}, f"lean: record {index.get('lean')}")
        out = run("extract lean", "extract", P(w / "lean.exe"), "--to", P(w / "lean-out"))
        check(out.returncode != 0 or tree(w / "lean-out") == changed, "lean: extract gave other files")

        # Patched lean update: edited files come as patches against the old copies, checked by the
        # zstd CLI's own --patch-from; a file rewritten from scratch and a new file stay whole.
        edited = dict(new)
        edited["qor.exe"] = new["qor.exe"][:50_000] + b"rebuilt" + new["qor.exe"][50_000:]
        weights = bytearray(new["model/w.bin"])
        for at in range(64, len(weights), 4000):
            weights[at:at + 4] = rnd.randbytes(4)
        edited["model/w.bin"] = bytes(weights)
        edited["base/readme.txt"] = new["base/readme.txt"].replace(b"read me\n", b"read me twice\n", 3)
        edited["model/small.bin"] = rnd.randbytes(70)
        edited["base/added.txt"] = b"new in 1.3.0"
        write_tree(w / "edited", edited)
        lean_args = ["lean", "--setup", P(setup), "--old", P(w / "new"), "--from", P(w / "edited"), "--version",
                     "1.3.0", "--full-url", "https://qor-overlay.ru/QOR-Setup.exe", "--full-size", "1000",
                     "--full-signature", P(w / "full.minisig"), "--floats", "model/*.bin=64", "--level", "3"]
        r = run("patched lean", *lean_args, "--out", P(w / "patched.exe"))
        check(b"5 files carried (3 as patches), 2 kept" in r.stdout, f"patched lean: {r.stdout}")
        blob = (w / "patched.exe").read_bytes()
        index, data, magic = read_installer(blob)
        check(magic == MAGIC_PATCHED, f"patched lean: magic {magic}")
        patched = index["lean"]["patched"]
        check([p["path"] for p in patched] == ["base/readme.txt", "model/w.bin", "qor.exe"],
              f"patched lean: patched {patched}")
        for p in patched:
            check(p["sha256"] == hashlib.sha256(edited[p["path"]]).hexdigest(), f"patched lean: result {p}")
            check(p["base"] == {"path": p["path"], "size": len(new[p["path"]]),
                                "sha256": hashlib.sha256(new[p["path"]]).hexdigest()}, f"patched lean: base {p}")
        check(all("floatsFrom" not in f for f in index["files"] if f["path"] in ("model/w.bin",)),
              "patched lean: a patched file kept its float section")
        changed = {p: c for p, c in edited.items() if new.get(p) != c}
        check(files_of(index, data, bases=str(w / "new")) == changed, "patched lean: the CLI rebuilds other files")
        check(len(blob) * 4 < len((w / "lean.exe").read_bytes()), f"patched lean: {len(blob)} bytes is no saving")
        out = run("extract patched", "extract", P(w / "patched.exe"), "--to", P(w / "patched-out"), "--bases",
                  P(w / "new"))
        check(tree(w / "patched-out") == changed, "patched lean: extract gave other files")
        r = pack("extract", P(w / "patched.exe"), "--to", P(w / "patched-none"))
        check(r.returncode == 1 and b"--bases" in r.stderr, f"patched lean: extract without bases: {r.stderr}")
        r = pack("extract", P(w / "patched.exe"), "--to", P(w / "patched-none"), "--bases", P(w / "old"))
        check(r.returncode == 1 and b"does not hold" in r.stderr, f"patched lean: extract on other bases: {r.stderr}")
        run("patched lean again", *lean_args, "--threads", "1", "--out", P(w / "patched2.exe"))
        check((w / "patched2.exe").read_bytes() == blob, "patched lean: a second run wrote other bytes")
        r = run("lean without patches", *lean_args, "--no-patch", "--out", P(w / "whole.exe"))
        index, data, magic = read_installer((w / "whole.exe").read_bytes())
        check(magic == MAGIC_LEAN and "patched" not in index["lean"] and files_of(index, data) == changed,
              "lean --no-patch: not a lean update with every changed file whole")
        r = run("inspect patched", "inspect", P(w / "patched.exe"))
        check(b"kind: lean update with patches" in r.stdout and b"patched: 3" in r.stdout, f"inspect: {r.stdout}")

        # Web setup: no data, the web record, the files listed for the page's step sizes.
        run("web", "web", "--setup", P(setup), "--version", "1.2.0", "--out", P(w / "web.exe"),
            "--latest", "https://qor.verrin.studio/latest.json", "--mirror", "https://m2.example/latest.json",
            "--size", "12345", "--from", P(w / "new"))
        index, data, magic = read_installer((w / "web.exe").read_bytes())
        check(magic == MAGIC_PLAIN and data == b"", "web: magic or data")
        check(index.get("web") == {"latest": "https://qor.verrin.studio/latest.json",
                                   "mirrors": ["https://m2.example/latest.json"], "size": 12345}, f"web: {index}")
        check([f["path"] for f in index["files"]] == sorted(new), "web: files")

        for name, kind in [("full", "full installer"), ("lean", "lean update"), ("web", "web setup")]:
            r = run(f"inspect {name}", "inspect", P(w / f"{name}.exe"))
            check(f"kind: {kind}" in r.stdout.decode(), f"inspect {name}: {r.stdout[:300]}")
        r = pack("extract", P(w / "full.exe"), "--to", P(w / "lean-out"))
        check(r.returncode == 1 and b"not empty" in r.stderr, "extract into a folder that is not empty")

        # Refusals: a message, and nothing written.
        base = ["--setup", P(setup), "--version", "1.2.0", "--out", P(w / "refused.exe")]
        refusals = [
            ("missing folder", ["full", "--from", P(w / "missing")] + base, "is not a folder"),
            ("setup with a payload", ["full", "--from", P(w / "new"), "--setup", P(w / "full.exe"),
                                      "--version", "1", "--out", P(w / "refused.exe")], "already carries a payload"),
            ("float offset past the end", ["full", "--from", P(w / "new"), "--floats", "model/*.bin=100"] + base,
             "starts past the end of model/small.bin"),
            ("window above 2^27", ["full", "--from", P(w / "new"), "--window-log", "28"] + base, "--window-log"),
            ("lean against a web setup", ["lean", "--old", P(w / "old"), "--from", P(w / "new"),
                                          "--full-url", "https://a.example/x.exe", "--full-file", P(w / "web.exe"),
                                          "--full-signature", P(w / "full.minisig")] + base, "is not a full installer"),
            ("plain http", ["web", "--latest", "http://qor.verrin.studio/latest.json", "--size", "1"] + base, "https://"),
        ]
        if not wine:
            # Names that only a Linux folder can hold.
            write_tree(w / "device", {"qor.exe": b"x", "base/con.txt": b"y"})
            write_tree(w / "twins", {"qor.exe": b"x", "base/A.txt": b"1", "base/a.txt": b"2"})
            write_tree(w / "backslash", {"a\\b": b"x"})
            # Equal under the volume's upper-case table, which no locale's lower-casing gives.
            write_tree(w / "sigma", {"qor.exe": b"x", "base/σ.txt": b"1", "base/Σ.TXT": b"2"})
            write_tree(w / "dot", {"qor.exe": b"x", "docs/dot.txt.": b"1"})
            write_tree(w / "folder-twin", {"qor.exe": b"x", "Models": b"1", "models/a.bin": b"2"})
            refusals += [
                ("sigma twins", ["full", "--from", P(w / "sigma")] + base, "are one file on Windows"),
                ("final dot", ["full", "--from", P(w / "dot")] + base, "Windows drops a final dot or blank"),
                ("file and folder", ["full", "--from", P(w / "folder-twin")] + base, "needs a folder"),
                ("device name", ["full", "--from", P(w / "device")] + base, "Windows device name"),
                ("case twins", ["full", "--from", P(w / "twins")] + base, "are one file on Windows"),
                ("backslash", ["full", "--from", P(w / "backslash")] + base, "cannot pack a\\b"),
            ]
        for name, args, text in refusals:
            r = pack(*args)
            err = r.stderr.decode(errors="replace")
            check(r.returncode in (1, 2) and text in err, f"refusal {name}: exit {r.returncode}: {err.strip()}")
            left = [p for p in os.listdir(w) if p.startswith("refused")]
            check(not left, f"refusal {name} left {left}")

        # A name that Windows may take for another's short alias, on any disk.
        write_tree(w / "alias", {"qor.exe": b"x", "docs/LONGFI~1.TXT": b"1"})
        r = pack("full", "--from", P(w / "alias"), *base)
        err = r.stderr.decode(errors="replace")
        check(r.returncode in (1, 2) and "short (8.3) name" in err, f"refusal alias: exit {r.returncode}: {err.strip()}")

        # The install's own names: the uninstaller it writes, the staging folders it deletes, the
        # journal, folder list and commit marker that share the staging folder with the files.
        for name in ["Uninstall.EXE", "~Setup-New/qor.exe", "~setup-old/base/a.txt", ".QOR-Committed",
                     ".qor-folders.json", ".qor-transaction.json", ".qor-folders.tmp"]:
            folder = w / "reserved"
            write_tree(folder, {"qor.exe": b"x", name: b"y"})
            for command in (["full", "--from", P(folder)], ["web", "--from", P(folder), "--latest",
                                                            "https://qor.verrin.studio/latest.json", "--size", "1"]):
                r = pack(*command, *base)
                err = r.stderr.decode(errors="replace")
                check(r.returncode == 1 and f"cannot pack {name}: the install keeps that name" in err,
                      f"reserved {name} ({command[0]}): exit {r.returncode}: {err.strip()}")
                left = [p for p in os.listdir(w) if p.startswith("refused")]
                check(not left, f"reserved {name} left {left}")
            shutil.rmtree(folder)
        # Only the first part counts, and only the whole name.
        allowed = {"qor.exe": b"x", "bin/uninstall.exe": b"y", "uninstall.exe.bak": b"z"}
        write_tree(w / "allowed", allowed)
        run("allowed names", "full", "--from", P(w / "allowed"), "--setup", P(setup), "--version", "1",
            "--out", P(w / "allowed.exe"), "--level", "1")
        index, data, _ = read_installer((w / "allowed.exe").read_bytes())
        check(files_of(index, data) == allowed, "allowed names: not all carried")

    return report("pack tool checks")


if __name__ == "__main__":
    sys.exit(main())
