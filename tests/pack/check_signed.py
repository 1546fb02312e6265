#!/usr/bin/env python3
"""Signed installers through the pack tool: an installer made by `pack full` and signed by
osslsigncode (certificates made by openssl for this run) is inspected, with its signer, and
extracted like the unsigned one; a certificate table whose directory entry lies, or that does
not end the file, or whose entry is not among the data directories (a count of 4), leaves the
file without a payload; one that starts inside the headers is refused with an error.

  check_signed.py PACK            native pack
  check_signed.py --wine RUN PACK pack.exe under Wine
"""

import random
import struct
import sys
import tempfile
from pathlib import Path

from runner import Pack, check, report
from signing import SIGNER_SHOWN, make_certificates, minimal_pe, security_directory_at, sign


def text_of(stream: bytes) -> str:
    # pack.exe writes text-mode output under Wine: CR LF line ends.
    return stream.decode(errors="replace").replace("\r\n", "\n")


def with_directory(image: bytes, edit) -> bytes:
    """The file with its security directory entry's (offset, size) changed by edit."""
    at = security_directory_at(image)
    offset, size = struct.unpack_from("<II", image, at)
    out = bytearray(image)
    struct.pack_into("<II", out, at, *edit(offset, size))
    return bytes(out)


def optional_header_at(image: bytes) -> int:
    return struct.unpack_from("<I", image, 0x3C)[0] + 24


def directories_at(image: bytes) -> int:
    """NumberOfRvaAndSizes of a PE32+ image."""
    return optional_header_at(image) + 108


def headers_size_at(image: bytes) -> int:
    """SizeOfHeaders."""
    return optional_header_at(image) + 60


def with_header_field(image: bytes, at: int, value: int) -> bytes:
    out = bytearray(image)
    struct.pack_into("<I", out, at, value)
    return bytes(out)


def main():
    args = sys.argv[1:]
    wine = args[0] == "--wine"
    pack = Pack(args[2], wine_run=args[1]) if wine else Pack(args[0])
    rnd = random.Random(12)
    files = {"qor.exe": rnd.randbytes(70_000), "model/w.bin": rnd.randbytes(300_001), "base/a.txt": b"a\n"}

    with tempfile.TemporaryDirectory(prefix="qor-pack-signed-") as w:
        w = Path(w)
        for path, content in files.items():
            (w / "product" / path).parent.mkdir(parents=True, exist_ok=True)
            (w / "product" / path).write_bytes(content)
        (w / "setup.exe").write_bytes(minimal_pe())
        made = pack("full", "--setup", pack.path(w / "setup.exe"), "--from", pack.path(w / "product"),
                    "--version", "3.1.4", "--out", pack.path(w / "unsigned.exe"), "--floats", "model/*.bin=1")
        if not check(made.returncode == 0, f"pack full: {made.stderr.decode(errors='replace')}"):
            return report("signed installer checks")
        root, leaf, leaf_key = make_certificates(w)
        sign(w / "unsigned.exe", w / "signed.exe", root, leaf, leaf_key)
        unsigned = (w / "unsigned.exe").read_bytes()
        signed = (w / "signed.exe").read_bytes()
        check(len(signed) > len(unsigned) + 1000, "osslsigncode appended a signature")

        seen = pack("inspect", pack.path(w / "signed.exe"))
        out = text_of(seen.stdout)
        check(seen.returncode == 0, f"inspect of the signed installer: {seen.stderr!r}")
        check(f"signed: yes, by {SIGNER_SHOWN}\n" in out, f"inspect names the signer: {out!r}")
        check("kind: full installer\nsigned" in out and "version: 3.1.4\n" in out, f"inspect reads the payload: {out!r}")
        plain = text_of(pack("inspect", pack.path(w / "unsigned.exe")).stdout)
        check("signed: no\n" in plain, f"inspect of the unsigned installer: {plain!r}")
        # Apart from its signature the signed inspect reads exactly like the unsigned one.
        check(out.replace(f"yes, by {SIGNER_SHOWN}", "no") == plain, "signed and unsigned read the same")

        got = pack("extract", pack.path(w / "signed.exe"), "--to", pack.path(w / "out"))
        check(got.returncode == 0, f"extract of the signed installer: {got.stderr!r}")
        for path, content in files.items():
            p = w / "out" / path
            check(p.exists() and p.read_bytes() == content, f"extracted {path}")

        refused = {
            "size too large": with_directory(signed, lambda o, s: (o, s + 8)),
            "size too small": with_directory(signed, lambda o, s: (o, s - 8)),
            "offset too early": with_directory(signed, lambda o, s: (o - 8, s + 8)),
            "offset too late": with_directory(signed, lambda o, s: (o + 8, s - 8)),
            "table not at the end": signed + b"\0" * 8,
        }
        # The security entry is the fifth data directory: a count of 4 leaves the file unsigned.
        refused["four data directories"] = with_header_field(signed, directories_at(signed), 4)
        for name, data in refused.items():
            (w / "bad.exe").write_bytes(data)
            r = pack("inspect", pack.path(w / "bad.exe"))
            text = text_of(r.stderr)
            check(r.returncode == 1 and "carries no payload" in text, f"{name}: {r.returncode} {text!r}")

        five = with_header_field(signed, directories_at(signed), 5)
        (w / "five.exe").write_bytes(five)
        r = pack("inspect", pack.path(w / "five.exe"))
        check(r.returncode == 0 and f"signed: yes, by {SIGNER_SHOWN}\n" in text_of(r.stdout),
              f"five data directories: {r.returncode} {text_of(r.stderr)!r}")

        # A table inside the headers: below SizeOfHeaders, or over the PE headers themselves.
        table_at = struct.unpack_from("<I", signed, security_directory_at(signed))[0]
        inside = {
            "below SizeOfHeaders": with_header_field(signed, headers_size_at(signed), table_at + 8),
            "over the PE headers": with_directory(signed, lambda o, s: (0x100, s + o - 0x100)),
        }
        for name, data in inside.items():
            (w / "bad.exe").write_bytes(data)
            r = pack("inspect", pack.path(w / "bad.exe"))
            text = text_of(r.stderr)
            check(r.returncode == 1 and "starts inside the executable's headers" in text,
                  f"{name}: {r.returncode} {text!r}")
        at_end_of_headers = with_header_field(signed, headers_size_at(signed), table_at)
        (w / "edge.exe").write_bytes(at_end_of_headers)
        r = pack("inspect", pack.path(w / "edge.exe"))
        check(r.returncode == 0, f"a table right after SizeOfHeaders: {r.returncode} {text_of(r.stderr)!r}")
    return report("signed installer checks")


if __name__ == "__main__":
    sys.exit(main())
