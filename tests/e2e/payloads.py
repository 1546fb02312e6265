"""Writes payloads by hand, independently of the setup's own writer: executable image, JSON
index, data, and the 32-byte trailer (little-endian u64 offsets and lengths, then the magic)."""
import json
import shutil
import struct
import subprocess
from pathlib import Path


def trailer(index_offset, index_length, data_length, magic=b"OVOPACK1"):
    return struct.pack("<QQQ", index_offset, index_length, data_length) + magic


def zstd_frame(data: bytes, level=3) -> bytes:
    return subprocess.run(["zstd", "-q", "-c", f"-{level}"], input=data, capture_output=True, check=True).stdout


def append_payload(bare: Path, out: Path, index, data=b"", magic=b"OVOPACK1", raw_index=None):
    """Copies the bare setup to out and appends index (a dict, or raw bytes), data and trailer."""
    shutil.copyfile(bare, out)
    image_len = out.stat().st_size
    index_bytes = raw_index if raw_index is not None else json.dumps(index, ensure_ascii=False,
                                                                   separators=(",", ":")).encode("utf-8")
    with open(out, "ab") as f:
        f.write(index_bytes)
        f.write(data)
        f.write(trailer(image_len, len(index_bytes), len(data), magic))
    return out


def full_index(version="1.0.0", product="ru.verrin.overlay", files=None):
    index = {"version": version, "files": files or [{"path": "qor.exe", "size": 3}]}
    if product is not None:
        index["product"] = product
    return index


def lean_index(version="1.1.0"):
    index = full_index(version)
    index["lean"] = {"kept": [{"path": "model/w.bin", "size": 4, "sha256": "0" * 64}],
                     "full": {"url": "https://localhost/QOR-Setup.exe", "signature": "sig", "size": 10}}
    return index


def web_index(version="1.0.0"):
    return {"version": version, "files": [], "web": {"latest": "https://localhost/latest.json", "size": 100},
            "product": "ru.verrin.overlay"}
