"""Authenticode signing for tests: a test root and a leaf certificate made by openssl at test
time, signatures by osslsigncode, and the smallest well-formed PE32+ program to sign where no
real setup.exe is at hand."""

import struct
import subprocess
from pathlib import Path

SIGNER_SUBJECT = "/C=RU/O=Verrin, Test/CN=QOR Test Signer"
SIGNER_SHOWN = "CN=QOR Test Signer, O=Verrin\\, Test, C=RU"  # as pack inspect shows it
ROOT_SUBJECT = "/CN=QOR Test Root"


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


def make_certificates(folder: Path):
    """A root CA and a code-signing leaf it issued; returns (root.pem, leaf.pem, leaf.key)."""
    root, root_key = folder / "root.pem", folder / "root.key"
    leaf, leaf_key, request = folder / "leaf.pem", folder / "leaf.key", folder / "leaf.csr"
    extensions = folder / "leaf.ext"
    extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(root_key), "-out", str(root),
        "-days", "30", "-subj", ROOT_SUBJECT, "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(leaf_key), "-out", str(request),
        "-subj", SIGNER_SUBJECT)
    run("openssl", "x509", "-req", "-in", str(request), "-CA", str(root), "-CAkey", str(root_key),
        "-CAcreateserial", "-out", str(leaf), "-days", "30", "-extfile", str(extensions))
    return root, leaf, leaf_key


def sign(unsigned: Path, signed: Path, root: Path, leaf: Path, leaf_key: Path):
    chain = signed.with_suffix(".chain.pem")
    chain.write_bytes(leaf.read_bytes() + root.read_bytes())
    run("osslsigncode", "sign", "-certs", str(chain), "-key", str(leaf_key), "-n", "QOR", "-h", "sha256",
        "-in", str(unsigned), "-out", str(signed))


def security_directory_at(image: bytes) -> int:
    """File offset of the security directory entry (offset, size) of a PE32+ image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", image, pe + 24)[0] == 0x20B
    return pe + 24 + 112 + 4 * 8


def minimal_pe() -> bytes:
    """A 1 KiB PE32+ console program (one .text section holding `ret`)."""
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000)
    optional += struct.pack("<QIIHHHHHHIIIIHHQQQQII", 0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
                            0x2000, 0x200, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"\0" * (16 * 8)
    section = b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    headers = b"MZ" + b"\0" * 58 + struct.pack("<I", 64) + b"PE\0\0" + coff + optional + section
    return headers.ljust(0x200, b"\0") + b"\xC3".ljust(0x200, b"\0")
