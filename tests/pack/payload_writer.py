"""An installer writer and reader that share no code with the setup: the trailer and the
index are written by hand, the data is compressed and decompressed by the zstd command-line
tool. The tests use it to make payloads for the pack tool to extract, and to read back what
the pack tool wrote."""

import json
import os
import struct
import subprocess
import tempfile

MAGIC_PLAIN = b"OVOPACK1"
MAGIC_LEAN = b"OVOPACK2"
MAGIC_PATCHED = b"OVOPACK4"
FLOAT_PIECE = 1048576


def byte_planes(piece):
    """stored[j*k + i] = piece[4i + j]; the last len % 4 bytes stay as they are."""
    k = len(piece) // 4
    return b"".join(piece[j:4 * k:4] for j in range(4)) + piece[4 * k:]


def from_byte_planes(stored):
    k = len(stored) // 4
    out = bytearray(len(stored))
    for j in range(4):
        out[j:4 * k:4] = stored[j * k:(j + 1) * k]
    out[4 * k:] = stored[4 * k:]
    return bytes(out)


def stored_form(content, floats_from=None):
    if floats_from is None:
        return content
    out = [content[:floats_from]]
    for at in range(floats_from, len(content), FLOAT_PIECE):
        out.append(byte_planes(content[at:at + FLOAT_PIECE]))
    return b"".join(out)


def restored_form(stored, floats_from):
    if floats_from is None:
        return stored
    out = [stored[:floats_from]]
    for at in range(floats_from, len(stored), FLOAT_PIECE):
        out.append(from_byte_planes(stored[at:at + FLOAT_PIECE]))
    return b"".join(out)


def zstd_compress(data, *args):
    """One frame from the zstd CLI. Input on stdin, so the CLI does not know the size: the frame
    keeps the window that the arguments ask for and carries no content size."""
    return subprocess.run(["zstd", "-q", "-c", *args], input=data, stdout=subprocess.PIPE, check=True).stdout


def zstd_decompress(frame):
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=frame, stdout=subprocess.PIPE, check=True).stdout


def index_json(version, files, product="ru.verrin.overlay", web=None, lean=None):
    """Compact JSON with keys in the declared order; absent values left out."""
    index = {"version": version, "files": []}
    for f in files:
        entry = {"path": f["path"], "size": f["size"]}
        if f.get("floatsFrom") is not None:
            entry["floatsFrom"] = f["floatsFrom"]
        index["files"].append(entry)
    if web is not None:
        index["web"] = web
    if lean is not None:
        index["lean"] = lean
    if product is not None:
        index["product"] = product
    return json.dumps(index, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def installer(image, index, data, lean=False):
    trailer = struct.pack("<QQQ", len(image), len(index), len(data)) + (MAGIC_LEAN if lean else MAGIC_PLAIN)
    return image + index + data + trailer


def read_installer(blob):
    """(index as a dict, data bytes, magic), checked against the file's length."""
    index_offset, index_length, data_length = struct.unpack("<QQQ", blob[-32:-8])
    magic = blob[-8:]
    assert magic in (MAGIC_PLAIN, MAGIC_LEAN, MAGIC_PATCHED), magic
    assert index_offset + index_length + data_length + 32 == len(blob)
    index = json.loads(blob[index_offset:index_offset + index_length])
    data = blob[index_offset + index_length:index_offset + index_length + data_length]
    return index, data, magic


def files_of(index, data, bases=None):
    """{path: bytes} of the carried files, decoded by the zstd CLI; the patches of an update that
    carries them (at the end of the data, in the order of "patched") against the files of the
    folder `bases`, with the CLI's --patch-from."""
    patched = (index.get("lean") or {}).get("patched", [])
    patch_bytes = sum(p["patch"] for p in patched)
    frame, patches = data[:len(data) - patch_bytes], data[len(data) - patch_bytes:]
    content = zstd_decompress(frame) if frame else b""
    out, at = {}, 0
    by_path = {p["path"]: p for p in patched}
    for f in index["files"]:
        if f["path"] in by_path:
            continue
        out[f["path"]] = restored_form(content[at:at + f["size"]], f.get("floatsFrom"))
        at += f["size"]
    assert at == len(content), "the data holds more than the index names"
    for p in patched:
        patch, patches = patches[:p["patch"]], patches[p["patch"]:]
        out[p["path"]] = zstd_apply_patch(os.path.join(bases, p["base"]["path"]), patch)
    return {f["path"]: out[f["path"]] for f in index["files"]}


def zstd_apply_patch(base, patch):
    """The zstd CLI's own patch-from decoding of one patch frame against the file `base`."""
    with tempfile.TemporaryDirectory() as d:
        frame = os.path.join(d, "patch.zst")
        with open(frame, "wb") as f:
            f.write(patch)
        return subprocess.run(["zstd", "-q", "-d", "-c", "--patch-from=" + base, frame],
                              stdout=subprocess.PIPE, check=True).stdout


def tree(folder):
    """{relative path with "/": bytes} of every file under folder."""
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder).replace(os.sep, "/")] = f.read()
    return out
