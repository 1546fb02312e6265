"""Payloads for the start-up tests, written by hand with the independent writer of tests/pack."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "pack"))
from payload_writer import installer, zstd_compress  # noqa: E402


def zstd_frame(data: bytes, level=3) -> bytes:
    return zstd_compress(data, f"-{level}")


def append_payload(bare: Path, out: Path, index, data=b"", magic=b"OVOPACK1", raw_index=None):
    """Writes bare's image, index (a dict, or raw bytes), data and a trailer with magic to out."""
    index_bytes = raw_index if raw_index is not None else json.dumps(index, ensure_ascii=False,
                                                                   separators=(",", ":")).encode("utf-8")
    blob = installer(Path(bare).read_bytes(), index_bytes, data)
    Path(out).write_bytes(blob[:-8] + magic)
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
