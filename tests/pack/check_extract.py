#!/usr/bin/env python3
"""Payloads made by the independent writer (hand-written trailer and index, frames from the
zstd CLI) are extracted by the pack tool, through the setup's unpacking code, and compared
byte for byte with their source files; damaged payloads must fail with the right error.

  check_extract.py PACK            native pack
  check_extract.py --wine RUN PACK pack.exe under Wine, RUN being tests/wine/run.sh
"""

import math
import random
import struct
import sys
import tempfile
from pathlib import Path

from payload_writer import installer, index_json, stored_form, tree, zstd_compress
from runner import Pack

MIB = 1048576
IMAGE = b"MZ" + bytes(range(256)) * 4  # any executable image; extract never runs it


def floats(count, seed):
    """float32 values of a smooth curve with noise: what byte planes are made for."""
    rnd = random.Random(seed)
    return struct.pack("<%df" % count, *(math.sin(i / 50.0) + rnd.random() * 1e-3 for i in range(count)))


def product_files():
    rnd = random.Random(7)
    files = [
        ("qor.exe", rnd.randbytes(300_000), None),
        ("base/readme.txt", b"QOR overlay\n" * 5000, None),
        ("base/empty.dat", b"", None),
        ("base/deep/er/still.bin", rnd.randbytes(4097), None),
        ("model/weights.bin", b"HDR!" * 16 + floats(700_000, 1), 64),  # 2.8 MB of floats after a header
        ("model/all-floats.bin", floats(300_001, 2)[:1_200_003], 0),
        ("model/no-section.bin", rnd.randbytes(100), 100),
        ("Models/upper.txt", b"base, not model", None),
        ("данные/файл.txt", "кириллица".encode() * 100, None),
    ]
    return files


def awkward_float_files():
    """Float sections of every length that has an edge: under a word, around a piece, tails 0 to 3."""
    rnd = random.Random(11)
    lengths = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, MIB - 1, MIB, MIB + 1, MIB + 2, MIB + 3, MIB + 5, 2 * MIB + 3]
    out = []
    for n, length in enumerate(lengths):
        plain = [0, 1, 13][n % 3]
        out.append((f"model/f{n:02}-{length}.bin", rnd.randbytes(plain + length), plain))
    return out


def entries(files):
    return [{"path": p, "size": len(c), "floatsFrom": f} for p, c, f in files]


def data_of(files):
    return b"".join(stored_form(c, f) for _, c, f in files)


class Checks:
    def __init__(self, pack, work):
        self.pack, self.work, self.failures, self.count = pack, Path(work), [], 0

    def extract(self, name, blob):
        self.count += 1
        payload = self.work / f"{name}.exe"
        payload.write_bytes(blob)
        target = self.work / f"{name}-out"
        return self.pack("extract", self.pack.path(payload), "--to", self.pack.path(target)), target

    def same_files(self, name, files, blob):
        result, target = self.extract(name, blob)
        if result.returncode != 0:
            self.failures.append(f"{name}: exit {result.returncode}: {result.stderr.decode(errors='replace')}")
            return
        want = {p: c for p, c, _ in files}
        got = tree(target)
        if got != want:
            differ = sorted(p for p in set(got) | set(want) if got.get(p) != want.get(p))
            self.failures.append(f"{name}: files differ: {differ[:5]}")

    def fails_with(self, name, files, blob, text):
        result, _ = self.extract(name, blob)
        err = result.stderr.decode(errors="replace")
        if result.returncode != 1 or text not in err:
            self.failures.append(f"{name}: wanted exit 1 with {text!r}, got {result.returncode}: {err.strip()}")


def main():
    args = sys.argv[1:]
    pack = Pack(args[2], wine_run=args[1]) if args[0] == "--wine" else Pack(args[0])
    files, awkward = product_files(), awkward_float_files()
    data, awkward_data = data_of(files), data_of(awkward)
    index, awkward_index = index_json("1.2.0", entries(files)), index_json("1.2.0", entries(awkward))

    with tempfile.TemporaryDirectory(prefix="qor-pack-extract-") as work:
        c = Checks(pack, work)
        for level in ["-1", "-3", "-9", "-19", "--ultra -22"]:
            frame = zstd_compress(data, *level.split())
            c.same_files(f"level{level.split()[-1]}", files, installer(IMAGE, index, frame))
        # The largest window the setup decodes, declared in the frame header.
        c.same_files("window-2^27", files, installer(IMAGE, index, zstd_compress(data, "-3", "--long=27")))
        c.same_files("no-checksum", files, installer(IMAGE, index, zstd_compress(data, "-3", "--no-check")))
        c.same_files("awkward-floats", awkward, installer(IMAGE, awkward_index, zstd_compress(awkward_data, "-3")))
        # Only the first frame is read: a second one after it is never looked at.
        two = zstd_compress(data, "-3") + zstd_compress(b"a second frame", "-3")
        c.same_files("two-frames", files, installer(IMAGE, index, two))

        c.fails_with("window-2^28", files, installer(IMAGE, index, zstd_compress(data, "-3", "--long=28")),
                     "Frame requires too much memory for decoding")
        frame = zstd_compress(data, "-3")
        c.fails_with("cut-in-the-middle", files, installer(IMAGE, index, frame[: len(frame) // 2]),
                     "the data ends before the files do")
        # The checksum is the frame's last 4 bytes: cut inside it, every file byte is there.
        c.fails_with("cut-after-the-files", files, installer(IMAGE, index, frame[:-2]), "incomplete frame")
        c.fails_with("runs-on", files, installer(IMAGE, index, zstd_compress(data + b"!", "-3")),
                     "the data runs on past the files the index names")
        lying = index_json("1.2.0", entries(files[:-1]) + [{"path": files[-1][0], "size": len(files[-1][1]) + 1}])
        c.fails_with("index-longer-than-data", files, installer(IMAGE, lying, frame), "the data ends before the files do")
        c.fails_with("no-data", files, installer(IMAGE, index, b""), "this file carries no data to unpack")

        for f in c.failures:
            print("FAIL", f)
        print(f"{c.count - len(c.failures)} of {c.count} extractions as expected")
        return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
