"""Signs test programs with Authenticode, as the WebView2 tests need them.

Makes, with openssl, a root "Microsoft Test Root Authority" and two code-signing leaves under
it, "Microsoft Corporation" and "Other Corp", and signs copies of one program with osslsigncode:
ms.exe (the signer the setup requires), other.exe (another company) and unsigned.exe. The root
is trusted in the test run's Wine prefix only, through trust_ca.exe. Nothing of this is a real
Microsoft certificate: the names only match what the setup checks.
"""
import argparse
import shutil
import subprocess
import sys
from pathlib import Path

LEAF_EXT = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
"""


def run(*args, cwd: Path):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(out: Path, program: Path):
    out.mkdir(parents=True, exist_ok=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
        "-days", "30", "-subj", "/CN=Microsoft Test Root Authority",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out)
    run("openssl", "x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der", cwd=out)
    (out / "leaf.ext").write_text(LEAF_EXT)
    for name, subject in (("ms", "Microsoft Corporation"), ("other", "Other Corp")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={subject}", cwd=out)
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "30", "-extfile", "leaf.ext", cwd=out)
        (out / f"{name}.exe").unlink(missing_ok=True)
        run("osslsigncode", "sign", "-certs", f"{name}.pem", "-key", f"{name}.key", "-h", "sha256",
            "-in", str(program), "-out", f"{name}.exe", cwd=out)
    shutil.copyfile(program, out / "unsigned.exe")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--program", type=Path, required=True)
    parser.add_argument("--trust", type=Path, required=True, help="trust_ca.exe")
    a = parser.parse_args()
    make(a.out, a.program)
    subprocess.run(["wine", str(a.trust), str(a.out / "root.der")], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
