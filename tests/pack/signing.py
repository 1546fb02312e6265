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


def make_pkcs12(folder: Path, root: Path, leaf: Path, leaf_key: Path, password: str) -> Path:
    """The leaf and its key (with the root) in a PKCS#12 file protected by password, as a maker
    gets a code-signing certificate."""
    p12 = folder / "signer.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in", str(leaf), "-inkey", str(leaf_key), "-certfile", str(root),
                    "-out", str(p12), "-passout", "stdin"], input=password.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    return p12


def certificate_table(image: bytes):
    """(offset, size) of the certificate table the security directory names; (0, 0) if none."""
    return struct.unpack_from("<II", image, security_directory_at(image))


def without_certificate_table(blob: bytes) -> bytes:
    """A signed installer as it was before signing, as far as the payload goes: the table and the
    zero padding before it cut off (the trailer then ends the bytes again)."""
    offset, size = certificate_table(blob)
    if size == 0:
        return blob
    assert offset + size == len(blob), "the certificate table does not end the file"
    cut = blob[:offset]
    while not cut[-8:].startswith(b"OVOPACK") and cut.endswith(b"\0"):
        cut = cut[:-1]
    return cut


def osslsigncode_verifies(file: Path, root: Path):
    """(verified, output) of stock `osslsigncode verify` with the test root as the only CA."""
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", str(root), "-in", str(file)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    return r.returncode == 0, r.stdout
