#!/usr/bin/env python3
"""Writes the installers of the install tests with the independent writer of tests/pack (index
and trailer by hand, data compressed by the zstd CLI), and beside each installer the folder of
the files it carries, for byte-for-byte comparison.

    make_fixtures.py OUT_FOLDER QOR_DOUBLE_EXE
"""
import hashlib
import os
import random
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "pack"))
from payload_writer import index_json, installer, stored_form, zstd_compress  # noqa: E402

IMAGE = b"MZ" + bytes(4094)  # any image will do: the install only copies it into uninstall.exe
PREVIOUS_PRODUCT = "com.verrinsoft.qoroverlay"


def floats(seed, count):
    r = random.Random(seed)
    return b"".join(r.getrandbits(32).to_bytes(4, "little") for _ in range(count))


def write_tree(folder, files):
    for path, content in files.items():
        target = folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def full(out, name, version, files, floats_from=None, lean=None, data_transform=None):
    """files: {path: bytes} in index order. Writes NAME.exe and the folder NAME."""
    floats_from = floats_from or {}
    entries = [{"path": p, "size": len(c), "floatsFrom": floats_from.get(p)} for p, c in files.items()]
    data = zstd_compress(b"".join(stored_form(c, floats_from.get(p)) for p, c in files.items()), "-3")
    if data_transform:
        data = data_transform(data)
    index = index_json(version, entries, lean=lean)
    (out / f"{name}.exe").write_bytes(installer(IMAGE, index, data, lean=lean is not None))
    write_tree(out / name, files)


def uninstaller(out, name, product, files):
    entries = [{"path": p, "size": len(c)} for p, c in files.items()]
    (out / name).write_bytes(installer(IMAGE, index_json("0.9", entries, product=product), b""))


def main():
    out, double = Path(sys.argv[1]), Path(sys.argv[2]).read_bytes()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    keep = random.Random(7).randbytes(3000)
    v1 = {
        "qor.exe": double,
        "base/a.txt": b"first version of a\n" * 20,
        "base/old-only/x.txt": b"dropped by the second version",
        "model/m.bin": b"HEAD" + floats(1, 300),
        "data/keep.bin": keep,
    }
    v2 = {
        "base/a.txt": b"second version of a\n" * 30,
        "base/new-only/y.txt": b"new in the second version",
        "model/m.bin": b"HEAD" + floats(2, 400),
        "data/keep.bin": keep,
        "qor.exe": double,
    }
    full(out, "v1", "1.0.0", v1, floats_from={"model/m.bin": 4})
    full(out, "v2", "2.0.0", v2, floats_from={"model/m.bin": 4})
    # A lean update of v1 to v2: carries what changed, keeps the product and keep.bin.
    kept = [{"path": p, "size": len(v2[p]), "sha256": hashlib.sha256(v2[p]).hexdigest()}
            for p in ("qor.exe", "data/keep.bin")]
    carried = {p: v2[p] for p in ("base/a.txt", "base/new-only/y.txt", "model/m.bin")}
    lean = {"kept": kept, "full": {"url": "https://localhost/QOR-Setup.exe", "signature": "unused", "size": 1}}
    full(out, "v2-lean", "2.0.0", carried, floats_from={"model/m.bin": 4}, lean=lean)
    # Data cut in half: unpacking fails after some files were written.
    full(out, "v2-cut", "2.0.0", v2, data_transform=lambda d: d[:len(d) // 2])
    # An index that claims exactly 100 MiB; the free-space check refuses it before unpacking.
    entries = [{"path": "qor.exe", "size": 100 * 1048576}]
    (out / "claims-100mib.exe").write_bytes(installer(IMAGE, index_json("3.0.0", entries), zstd_compress(b"x")))
    uninstaller(out, "other-uninstall.exe", "com.other.app", {"other.exe": b"x"})
    uninstaller(out, "previous-uninstall.exe", PREVIOUS_PRODUCT, {"qor.exe": b"x"})


if __name__ == "__main__":
    main()
