#!/usr/bin/env python3
"""Writes the seed of unpack_fuzz for updates that carry patches: a lean update made by the pack
tool against the fixed installed copy that unpack_fuzz.cpp sets up (the same bytes), turned into
the target's input (byte 0: magic bits, bytes 1-2: index length, index, data region).

  make_patch_seed.py PACK OUT-FILE
"""
import struct
import subprocess
import sys
import tempfile
from pathlib import Path


def base_program():
    return bytes((i * 31 + i // 7) & 255 for i in range(20000))


def main():
    pack, out = sys.argv[1], Path(sys.argv[2])
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        for folder in ("old", "new"):
            (d / folder / "lib").mkdir(parents=True)
        (d / "old/qor.exe").write_bytes(base_program())
        (d / "old/lib/a.txt").write_bytes(b"text base\n" * 100)
        program = bytearray(base_program())
        program[5000:5004] = b"EDIT"
        (d / "new/qor.exe").write_bytes(bytes(program) + b"grown")
        (d / "new/lib/a.txt").write_bytes(b"text base\n" * 60 + b"edited line\n" + b"text base\n" * 40)
        (d / "new/lib/b.txt").write_bytes(b"carried whole")
        (d / "setup.exe").write_bytes(b"MZ")
        (d / "s.minisig").write_text("sig\n")
        subprocess.run([pack, "lean", "--quiet", "--setup", d / "setup.exe", "--old", d / "old", "--from", d / "new",
                        "--version", "2", "--full-url", "https://q.example/Setup.exe", "--full-size", "1",
                        "--full-signature", d / "s.minisig", "--level", "3", "--out", d / "lean.exe"], check=True)
        blob = (d / "lean.exe").read_bytes()
    index_offset, index_length, data_length = struct.unpack("<QQQ", blob[-32:-8])
    assert blob[-8:] == b"OVOPACK4" and index_length < 65536
    index = blob[index_offset:index_offset + index_length]
    data = blob[index_offset + index_length:index_offset + index_length + data_length]
    out.write_bytes(bytes([3]) + struct.pack("<H", index_length) + index + data)


if __name__ == "__main__":
    main()
