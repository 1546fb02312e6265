"""Makes a test CA and a certificate for localhost signed by it, with the openssl CLI.

The CA lives only in the build tree and, once trust_ca.exe has added it, in the test run's
Wine prefix; the host's own trust store is never touched.
"""
import argparse
import subprocess
import sys
from pathlib import Path

SERVER_EXT = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost
"""


def openssl(*args, cwd: Path):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certs(out: Path) -> dict:
    """Writes ca.pem, ca.der, localhost.pem and localhost.key into out and returns their paths."""
    out.mkdir(parents=True, exist_ok=True)
    files = {name: out / name for name in ("ca.pem", "ca.der", "localhost.pem", "localhost.key")}
    if all(p.exists() for p in files.values()):
        return files
    # RSA: Wine's certificate chain engine checks RSA signatures for sure.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=QOR Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "localhost.key", "-out", "localhost.csr",
            "-subj", "/CN=localhost", cwd=out)
    (out / "server.ext").write_text(SERVER_EXT)
    openssl("x509", "-req", "-in", "localhost.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "localhost.pem", "-days", "30", "-extfile", "server.ext", cwd=out)
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=out)
    return files


def windows_path(path: Path) -> str:
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--trust", type=Path, help="trust_ca.exe: add the CA to the Wine prefix's Root store")
    args = parser.parse_args()
    files = make_certs(args.out)
    if args.trust:
        # Output through DEVNULL: a Wine helper process started now would hold a pipe open.
        code = subprocess.run(["wine", str(args.trust), windows_path(files["ca.der"])], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if code != 0:
            print(f"trust_ca.exe failed with exit code {code}", file=sys.stderr)
            return 1
    print(f"test CA ready in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
