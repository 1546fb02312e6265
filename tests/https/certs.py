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


# Certificates that WinINet must refuse, each served by a server of its own: one from a CA the
# prefix does not trust, one that expired, one for another host name. (name: how it is made)
BAD_CERTS = ("untrusted", "expired", "wronghost")

# `openssl ca` alone can set dates in the past; this is its smallest configuration.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = ca.srl
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
"""


def make_bad_certs(out: Path):
    """untrusted.pem/.key, expired.pem/.key and wronghost.pem/.key beside the good ones."""
    # Another CA, never added to any store.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out", "other-ca.pem",
            "-days", "30", "-subj", "/CN=QOR Untrusted CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out)
    for name in BAD_CERTS:
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", "/CN=localhost" if name != "wronghost" else "/CN=example.test", cwd=out)
    (out / "wronghost.ext").write_text(SERVER_EXT.replace("DNS:localhost", "DNS:example.test"))
    openssl("x509", "-req", "-in", "untrusted.csr", "-CA", "other-ca.pem", "-CAkey", "other-ca.key",
            "-CAcreateserial", "-out", "untrusted.pem", "-days", "30", "-extfile", "server.ext", cwd=out)
    openssl("x509", "-req", "-in", "wronghost.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "wronghost.pem", "-days", "30", "-extfile", "wronghost.ext", cwd=out)
    (out / "ca.cnf").write_text(CA_CONFIG)
    (out / "index.txt").write_text("")
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "expired.csr",
            "-out", "expired.pem", "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
            "-extfile", "server.ext", "-notext", cwd=out)


def make_certs(out: Path) -> dict:
    """Writes ca.pem, ca.der, localhost.pem and localhost.key (and the bad certificates) into
    out and returns the good ones' paths."""
    out.mkdir(parents=True, exist_ok=True)
    files = {name: out / name for name in ("ca.pem", "ca.der", "localhost.pem", "localhost.key")}
    if all(p.exists() for p in files.values()) and all((out / f"{n}.pem").exists() for n in BAD_CERTS):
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
    make_bad_certs(out)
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
