"""Makes the fixtures of the download tests with the real minisign CLI: keys, a small file with
good and tampered signatures, full and small installers signed with the test updater key, and
the probe files. Everything goes under one folder (argument 1); the tests write their own
latest.json documents into its www/ at run time.

  keys/good.pub, keys/other.pub   public key files made now (their secret halves stay here)
  www/small.bin                   4000 random bytes
  sigs/small.{variant}.b64        base64 signature texts of small.bin (see SMALL_VARIANTS)
  www/{installer}.exe             payloads signed with the test updater key (see INSTALLERS)
  sigs/{installer}.b64            their signature texts
  www/probe.bin, www-cut/probe.bin   65536 and 65535 bytes; www-empty/ has no probe
"""
import base64
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from payloads import append_payload, full_index, lean_index, web_index, zstd_frame  # noqa: E402

TEST_UPDATER_KEY = ROOT / "tests" / "signatures" / "test-updater.key"
VERSION = "1.2.0"
PRODUCT = "ru.verrin.overlay"


def comment(version=VERSION, name="small.bin"):
    fields = ["timestamp:1700000000", f"file:{name}", "hashed"]
    if version is not None:
        fields.append(f"version:{version}")
    return "\t".join(fields)


def keygen(keys: Path, name: str):
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", str(keys / f"{name}.pub"), "-s", str(keys / f"{name}.key")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sign(seckey: Path, file: Path, trusted: str, legacy=False) -> bytes:
    sig = file.with_name(file.name + ".tmp-minisig")
    args = ["minisign", "-S", "-s", str(seckey), "-x", str(sig), "-t", trusted, "-m", str(file)]
    if legacy:
        args.insert(2, "-l")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    text = sig.read_bytes()
    sig.unlink()
    return text


def flip_signature_byte(sig: bytes) -> bytes:
    lines = sig.split(b"\n")
    raw = bytearray(base64.b64decode(lines[1]))
    raw[-1] ^= 0x01  # a bit of the Ed25519 signature itself
    lines[1] = base64.b64encode(bytes(raw))
    return b"\n".join(lines)


def flip_comment(sig: bytes) -> bytes:
    return sig.replace(b"timestamp:1700000000", b"timestamp:1700000001", 1)


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def small_variants(keys: Path, small: Path) -> dict:
    good = sign(keys / "good.key", small, comment())
    return {
        "good": good,
        "noversion": sign(keys / "good.key", small, comment(version=None)),
        "otherversion": sign(keys / "good.key", small, comment(version="1.1.0")),
        "legacy": sign(keys / "good.key", small, comment(), legacy=True),
        "otherkey": sign(keys / "other.key", small, comment()),
        "flippedsig": flip_signature_byte(good),
        "flippedcomment": flip_comment(good),
    }


# name: (index, data, signed version[, trailer magic])
def installers(bare: bytes):
    data = zstd_frame(b"qor")
    return {
        "full-1.2.0": (full_index(VERSION, PRODUCT), data, VERSION),
        "full-0.9.0": (full_index("0.9.0", PRODUCT), data, VERSION),
        "other-product": (full_index(VERSION, "com.example.other"), data, VERSION),
        "no-product": (full_index(VERSION, None), data, VERSION),
        "small-1.2.0": (web_index(VERSION), b"", VERSION),
        "lean-1.2.0": (lean_index(VERSION), data, VERSION, b"OVOPACK2"),
    }


def main():
    out = Path(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    keys, www, sigs, cut, empty = out / "keys", out / "www", out / "sigs", out / "www-cut", out / "www-empty"
    for d in (keys, www, sigs, cut, empty):
        d.mkdir(parents=True)
    keygen(keys, "good")
    keygen(keys, "other")

    small = www / "small.bin"
    small.write_bytes(os.urandom(4000))
    for variant, sig in small_variants(keys, small).items():
        (sigs / f"small.{variant}.b64").write_text(b64(sig))

    bare = b"MZ" + os.urandom(2000)  # an executable image is not read by anything under test
    (out / "bare.exe").write_bytes(bare)
    for name, (index, data, signed, *magic) in installers(bare).items():
        exe = www / f"{name}.exe"
        append_payload(out / "bare.exe", exe, index, data, *magic)
        (sigs / f"{name}.b64").write_text(b64(sign(TEST_UPDATER_KEY, exe, comment(signed, exe.name))))

    (www / "probe.bin").write_bytes(bytes(65536))
    (cut / "probe.bin").write_bytes(bytes(65535))
    print(f"fixtures ready in {out}")


if __name__ == "__main__":
    main()
