#!/usr/bin/env python3
"""pack release and pack verify: a release folder read back by independent means (the stock
minisign CLI for every signature, the independent payload reader and the zstd CLI for the
installers, WinGet's official JSON schemas for the manifests), the same bytes on every run,
and each refusal leaving nothing behind.

  check_release.py PACK SCHEMAS   native pack; SCHEMAS is the folder of WinGet's 1.10.0 schemas

Runs with Debian's python3 (python3-jsonschema, python3-yaml).
"""

import base64
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema
import yaml

from payload_writer import MAGIC_LEAN, MAGIC_PATCHED, MAGIC_PLAIN, files_of, read_installer, tree
from runner import Pack, check, report
from signing import minimal_pe

HERE = Path(__file__).resolve().parent
TEST_KEY = HERE.parent / "signatures" / "test-updater.key"
TEST_PUB = HERE.parent / "signatures" / "test-updater.pub"
CONFIG = HERE.parent / "signatures" / "product-config.test.json"
SITE = "https://localhost:8443/qor"
MIRROR = "https://mirror.localhost/files/qor"
STAMP = "1765000000"


def write_tree(root, files):
    for path, content in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)


def bare_setup(path: Path, public_key: Path):
    """A stand-in for the bare setup: a PE image that embeds a product configuration with
    public_key as its updater key, as the real setup embeds its own."""
    config = json.loads(CONFIG.read_text())
    config["plugins"]["updater"]["pubkey"] = base64.b64encode(public_key.read_bytes()).decode()
    path.write_bytes(minimal_pe() + json.dumps(config, indent=2).encode())


def minisign_key(folder: Path, name: str, password=None):
    """A key pair made by stock minisign; with a password, typed into minisign's prompt."""
    pub, key = folder / f"{name}.pub", folder / f"{name}.key"
    if password is None:
        command, text = ["minisign", "-G", "-W", "-p", str(pub), "-s", str(key)], None
    else:
        command, text = ["minisign", "-G", "-p", str(pub), "-s", str(key)], f"{password}\n{password}\n"
    subprocess.run(command, input=text, text=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pub, key


def minisign_verifies(pub: Path, file: Path, signature: Path):
    """(verified, trusted comment) as stock minisign -V sees them."""
    r = subprocess.run(["minisign", "-V", "-p", str(pub), "-m", str(file), "-x", str(signature)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    comment = next((l[len("Trusted comment: "):] for l in r.stdout.splitlines() if l.startswith("Trusted comment: ")),
                   None)
    return r.returncode == 0, comment


def check_release_folder(name, folder: Path, version, product, pub: Path, previous=None, mirrors=(), schemas=None,
                         previous_folder=None, patched=()):
    """Every file of a release folder, read back independently."""
    full, lean, web = (f"QOR-{version}-full.exe", f"QOR-{version}-update.exe", f"QOR-{version}-setup.exe")
    names = {full, web, "latest.json", "probe.bin", "winget"} | {f"{n}.minisig" for n in (full, web)}
    if previous:
        names |= {lean, f"{lean}.minisig"}
    names |= {f"latest.mirror-{i}.json" for i in range(1, len(mirrors) + 1)}
    check(set(os.listdir(folder)) == names, f"{name}: the folder holds {sorted(os.listdir(folder))}")
    signed = [full, web] + ([lean] if previous else [])
    for file in signed:
        ok, comment = minisign_verifies(pub, folder / file, folder / f"{file}.minisig")
        check(ok, f"{name}: stock minisign refuses {file}")
        fields = (comment or "").split("\t")
        check(f"version:{version}" in fields and f"timestamp:{STAMP}" in fields and f"file:{file}" in fields,
              f"{name}: {file}'s trusted comment is {comment!r}")
    check((folder / "probe.bin").stat().st_size == 65536, f"{name}: probe.bin is not 65536 bytes")

    # The full installer carries the product folder, byte for byte.
    index, data, magic = read_installer((folder / full).read_bytes())
    check(magic == MAGIC_PLAIN and index["version"] == version and files_of(index, data) == product,
          f"{name}: the full installer does not carry the product")

    # latest.json for every host, each naming that host's own files.
    for host, site in enumerate([SITE, *mirrors]):
        doc_name = "latest.json" if host == 0 else f"latest.mirror-{host}.json"
        doc = json.loads((folder / doc_name).read_text())
        def entry(file):
            return {"url": f"{site}/{file}", "size": (folder / file).stat().st_size,
                    "signature": base64.b64encode((folder / f"{file}.minisig").read_bytes()).decode()}
        want = {"version": version, "platforms": {"windows-x86_64": entry(lean if previous else full)},
                "setup": entry(web), "full": entry(full)}
        check(doc == want, f"{name}: {doc_name} is {doc}")

    # The web setup reads latest.json on the main host first, then on each mirror.
    index, data, magic = read_installer((folder / web).read_bytes())
    want_web = {"latest": f"{SITE}/latest.json", "size": (folder / full).stat().st_size}
    if mirrors:
        want_web["mirrors"] = [f"{m}/latest.json" for m in mirrors]
    check(magic == MAGIC_PLAIN and data == b"" and index["web"] == want_web and index["version"] == version
          and [f["path"] for f in index["files"]] == sorted(product),
          f"{name}: the web setup's index is {index}")

    if previous:
        old_product = previous
        index, data, magic = read_installer((folder / lean).read_bytes())
        changed = {p: c for p, c in product.items() if old_product.get(p) != c}
        kept = [{"path": p, "size": len(c), "sha256": hashlib.sha256(c).hexdigest()}
                for p, c in sorted(product.items()) if p not in changed]
        want_full = {"url": f"{SITE}/{full}", "signature": base64.b64encode((folder / f"{full}.minisig").read_bytes())
                     .decode(), "size": (folder / full).stat().st_size}
        if mirrors:
            want_full["mirrors"] = [f"{m}/{full}" for m in mirrors]
        # Edited files come as patches against the previous release's copies.
        want_patched = [{"path": p, "sha256": hashlib.sha256(product[p]).hexdigest(),
                         "base": {"path": p, "size": len(previous[p]),
                                             "sha256": hashlib.sha256(previous[p]).hexdigest()}} for p in patched]
        got_patched = [{k: v for k, v in x.items() if k != "patch"} for x in index["lean"].get("patched", [])]
        check(magic == (MAGIC_PATCHED if patched else MAGIC_LEAN) and got_patched == want_patched,
              f"{name}: the lean update's patches are {index['lean'].get('patched')}")
        check(files_of(index, data, bases=str(previous_folder)) == changed and index["lean"]["kept"] == kept
              and index["lean"]["full"] == want_full, f"{name}: the lean update's index is {index}")
        left = [p.name for p in folder.parent.iterdir() if p.name.endswith(".partial")]
        check(not left, f"{name}: left {left}")

    # WinGet's manifests against the official schemas.
    manifests = {p.name: yaml.safe_load(p.read_text()) for p in (folder / "winget").iterdir()}
    check(sorted(manifests) == ["Verrin.QOR.installer.yaml", "Verrin.QOR.locale.ru-RU.yaml", "Verrin.QOR.yaml"],
          f"{name}: winget/ holds {sorted(manifests)}")
    for file, schema in (("Verrin.QOR.yaml", "version"), ("Verrin.QOR.installer.yaml", "installer"),
                         ("Verrin.QOR.locale.ru-RU.yaml", "defaultLocale")):
        document = manifests.get(file)
        if document is None:
            continue
        try:
            jsonschema.validate(document, json.loads((schemas / f"manifest.{schema}.1.10.0.json").read_text()))
        except jsonschema.ValidationError as e:
            check(False, f"{name}: {file} is not a valid {schema} manifest: {e.message}")
    installer = manifests.get("Verrin.QOR.installer.yaml", {})
    entry = (installer.get("Installers") or [{}])[0]
    check(installer.get("PackageVersion") == version and installer.get("InstallerType") == "nullsoft"
          and installer.get("Scope") == "user" and installer.get("ProductCode") == "QOR"
          and installer.get("AppsAndFeaturesEntries") == [{"DisplayName": "QOR", "Publisher": "Verrin",
                                                           "DisplayVersion": version, "ProductCode": "QOR"}]
          and entry.get("InstallerUrl") == f"{SITE}/{full}"
          and entry.get("InstallerSha256", "").lower() == hashlib.sha256((folder / full).read_bytes()).hexdigest(),
          f"{name}: the installer manifest is {installer}")
    check(manifests.get("Verrin.QOR.yaml", {}).get("DefaultLocale") == "ru-RU"
          and manifests.get("Verrin.QOR.locale.ru-RU.yaml", {}).get("PackageLocale") == "ru-RU",
          f"{name}: the locale is not ru-RU")


def main():
    pack = Pack(sys.argv[1])
    schemas = Path(sys.argv[2])
    if not (schemas / "manifest.installer.1.10.0.json").is_file():
        print(f"skipped: no WinGet schemas in {schemas} (set QOR_WINGET_SCHEMAS)")
        return 77
    rnd = random.Random(24)
    v1 = {"qor.exe": rnd.randbytes(100_000), "model/w.bin": rnd.randbytes(600_000), "base/a.txt": b"a\n"}
    weights = bytearray(v1["model/w.bin"])
    for at in range(64, len(weights), 400):
        weights[at:at + 4] = rnd.randbytes(4)
    v2 = dict(v1, **{"qor.exe": rnd.randbytes(100_001), "base/new.txt": b"new\n", "model/w.bin": bytes(weights)})

    with tempfile.TemporaryDirectory(prefix="qor-pack-release-") as w:
        w = Path(w)
        write_tree(w / "v1", v1)
        write_tree(w / "v2", v2)
        setup = w / "setup.exe"
        bare_setup(setup, TEST_PUB)
        env = dict(os.environ, SOURCE_DATE_EPOCH=STAMP)
        env.pop("PACK_KEY_PASSWORD", None)

        def release(out, version, folder, *extra, key=TEST_KEY, setup=setup, env=env, ok=True):
            r = subprocess.run([pack.program, "release", "--setup", str(setup), "--from", str(w / folder),
                                "--version", version, "--key", str(key), "--site", SITE + "/", "--out", str(w / out),
                                "--level", "3", "--floats", "model/*.bin=64", *map(str, extra)],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=600)
            if ok:
                check(r.returncode == 0, f"{out}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
            return r

        # The first release, with a mirror; the second with the lean update against the first,
        # once given the first's folder and once its full installer.
        release("r1", "1.0.0", "v1", "--mirror-site", MIRROR)
        check_release_folder("r1", w / "r1", "1.0.0", v1, TEST_PUB, mirrors=[MIRROR], schemas=schemas)
        release("r2", "1.1.0", "v2", "--previous", w / "r1")
        check_release_folder("r2", w / "r2", "1.1.0", v2, TEST_PUB, previous=v1, schemas=schemas,
                             previous_folder=w / "v1", patched=["model/w.bin"])
        release("r2-again", "1.1.0", "v2", "--previous", w / "r1" / "QOR-1.0.0-full.exe",
                env=dict(env, SOURCE_DATE_EPOCH="1"), key=TEST_KEY)
        # The timestamp comes from SOURCE_DATE_EPOCH unless --timestamp is given.
        release("r2-stamp", "1.1.0", "v2", "--previous", w / "r1", "--timestamp", STAMP,
                env=dict(env, SOURCE_DATE_EPOCH="1"))
        check(tree(w / "r2-stamp") == tree(w / "r2"), "two releases of the same inputs differ")
        again = tree(w / "r2-again")
        check(again["QOR-1.1.0-full.exe"] == tree(w / "r2")["QOR-1.1.0-full.exe"]
              and "timestamp:1\t" in again["QOR-1.1.0-full.exe.minisig"].decode(),
              "SOURCE_DATE_EPOCH is not the signatures' timestamp")

        # pack verify: the setup's own check, for a maker.
        r2 = w / "r2"
        full = r2 / "QOR-1.1.0-full.exe"
        verify_cases = [
            ("good", full, full.with_name(full.name + ".minisig"), TEST_PUB, [], 0, "version 1.1.0"),
            ("key from the setup", full, full.with_name(full.name + ".minisig"), setup, ["--version", "1.1.0"], 0, ""),
            ("another file's signature", full, r2 / "QOR-1.1.0-setup.exe.minisig", TEST_PUB, [], 1,
             "The signature verification failed"),
            ("another version", full, full.with_name(full.name + ".minisig"), TEST_PUB, ["--version", "1.1.1"], 1,
             "names version 1.1.0, not 1.1.1"),
        ]
        other_pub, other_key = minisign_key(w, "other")
        verify_cases.append(("another key", full, full.with_name(full.name + ".minisig"), other_pub, [], 1,
                             "created with a different key"))
        for what, file, sig, key, extra, code, text in verify_cases:
            r = pack("verify", str(file), "--signature", str(sig), "--key", str(key), *extra)
            out = (r.stdout + r.stderr).decode(errors="replace")
            check(r.returncode == code and text in out, f"verify, {what}: exit {r.returncode}: {out}")

        # Refusals: each says why, and nothing is written.
        before = sorted(os.listdir(w))
        protected_pub, protected_key = minisign_key(w, "protected", password="correct horse")
        protected_setup = w / "protected-setup.exe"
        bare_setup(protected_setup, protected_pub)
        before = sorted(os.listdir(w))
        refusals = [
            ("another key", dict(key=other_key), [], "is not the updater key that"),
            ("the same version", {}, ["--previous", w / "r1"], "version 1.0.0 is not newer than the previous "
                                                               "release's 1.0.0"),
            ("an older version", {}, ["--previous", w / "r2"], "version 1.0.0 is not newer than the previous "
                                                              "release's 1.1.0"),
            ("a wrong password", dict(key=protected_key, setup=protected_setup,
                                      env=dict(env, PACK_KEY_PASSWORD="wrong horse")), [], "wrong password"),
            ("no password and no terminal", dict(key=protected_key, setup=protected_setup), [],
             "set PACK_KEY_PASSWORD or run pack on a terminal"),
            ("a setup with a payload", dict(setup=r2 / "QOR-1.1.0-full.exe"), [], "already carries a payload"),
        ]
        for what, kwargs, extra, text in refusals:
            r = release("refused", "1.0.0", "v1", *extra, ok=False, **kwargs)
            err = r.stderr.decode(errors="replace")
            check(r.returncode == 1 and text in err, f"refusal, {what}: exit {r.returncode}: {err}")
            check(sorted(os.listdir(w)) == before, f"refusal, {what}: left {set(os.listdir(w)) - set(before)}")
        r = release("r1", "1.2.0", "v1", ok=False)
        check(r.returncode == 1 and b"is not empty" in r.stderr, "a release folder that is not empty is overwritten")

        # A password-protected key (scrypt) with its password signs what stock minisign verifies.
        release("protected", "1.0.0", "v1", key=protected_key, setup=protected_setup,
                env=dict(env, PACK_KEY_PASSWORD="correct horse"))
        if (w / "protected").exists():
            for file in ("QOR-1.0.0-full.exe", "QOR-1.0.0-setup.exe"):
                ok, _ = minisign_verifies(protected_pub, w / "protected" / file,
                                          w / "protected" / f"{file}.minisig")
                check(ok, f"protected key: stock minisign refuses {file}")
    return report("check_release")


if __name__ == "__main__":
    sys.exit(main())
