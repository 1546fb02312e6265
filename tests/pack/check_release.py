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
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema
import yaml

from payload_writer import MAGIC_LEAN, MAGIC_PATCHED, MAGIC_PLAIN, files_of, read_installer, tree
from runner import Pack, check, report
from signing import SIGNER_SHOWN, make_certificates, make_pkcs12, minimal_pe, osslsigncode_verifies, \
    without_certificate_table

HERE = Path(__file__).resolve().parent
TEST_KEY = HERE.parent / "signatures" / "test-updater.key"
TEST_PUB = HERE.parent / "signatures" / "test-updater.pub"
CONFIG = HERE.parent / "signatures" / "product-config.test.json"
SITE = "https://localhost:8443/qor"
MIRROR = "https://mirror.localhost/files/qor"
# The stable addresses of the lists, apart from the version's files.
LIST = "https://localhost:8443/latest.json"
MIRROR_LIST = "https://mirror.localhost/qor/latest.json"
STAMP = "1765000000"


def write_tree(root, files):
    for path, content in files.items():
        p = root / path
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)


def bare_setup(path: Path, public_key: Path, endpoints=None):
    """A stand-in for the bare setup: a PE image that embeds a product configuration with
    public_key as its updater key (and endpoints as its updater's lists), as the real setup
    embeds its own."""
    config = json.loads(CONFIG.read_text())
    config["plugins"]["updater"]["pubkey"] = base64.b64encode(public_key.read_bytes()).decode()
    if endpoints is not None:
        config["plugins"]["updater"]["endpoints"] = endpoints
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
                         previous_folder=None, patched=(), lists=(LIST,), signed_root=None):
    """Every file of a release folder, read back independently. With signed_root, every installer
    carries an Authenticode signature that stock osslsigncode verifies against that root."""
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
    for file in signed:
        blob = (folder / file).read_bytes()
        if signed_root is None:
            check(without_certificate_table(blob) == blob, f"{name}: {file} carries a certificate table")
            continue
        ok, out = osslsigncode_verifies(folder / file, signed_root)
        check(ok, f"{name}: stock osslsigncode refuses {file}: {out}")

    def payload_bytes(file):
        return without_certificate_table((folder / file).read_bytes())

    # The full installer carries the product folder, byte for byte.
    index, data, magic = read_installer(payload_bytes(full))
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

    # The web setup reads the stable lists, apart from the version's files, in their order.
    index, data, magic = read_installer(payload_bytes(web))
    want_web = {"latest": lists[0], "size": (folder / full).stat().st_size}
    if len(lists) > 1:
        want_web["mirrors"] = list(lists[1:])
    check(magic == MAGIC_PLAIN and data == b"" and index["web"] == want_web and index["version"] == version
          and [f["path"] for f in index["files"]] == sorted(product),
          f"{name}: the web setup's index is {index}")

    if previous:
        old_product = previous
        index, data, magic = read_installer(payload_bytes(lean))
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


def check_lists(w: Path, release):
    """The web setup reads stable list addresses: by default the updater endpoints of the product
    configuration that the setup carries; each list names the files of the site on its host."""
    setup = w / "setup-with-endpoints.exe"
    bare_setup(setup, TEST_PUB, endpoints=["https://qor.example/latest.json", "https://mirror.example/qor/latest.json",
                                           "https://qor.example/latest.json"])
    site, mirror = "https://qor.example/releases/1.0.0", "https://mirror.example/qor/releases/1.0.0"
    release("lists", "1.0.0", "v1", "--mirror-site", mirror, setup=setup, lists=(), site=site)
    folder = w / "lists"
    if not folder.exists():
        return
    index, _, _ = read_installer((folder / "QOR-1.0.0-setup.exe").read_bytes())
    check(index["web"]["latest"] == "https://qor.example/latest.json"
          and index["web"]["mirrors"] == ["https://mirror.example/qor/latest.json"],
          f"lists: the web setup reads {index['web']}")
    for name, where in (("latest.json", site), ("latest.mirror-1.json", mirror)):
        doc = json.loads((folder / name).read_text())
        urls = [doc["platforms"]["windows-x86_64"]["url"], doc["setup"]["url"], doc["full"]["url"]]
        check(all(u.startswith(where + "/QOR-1.0.0-") for u in urls), f"lists: {name} names {urls}")

    before = sorted(os.listdir(w))
    refusals = [
        ("a list on a host without a site", dict(lists=(LIST, "https://elsewhere.example/latest.json")), 2,
         "the list https://elsewhere.example/latest.json is on a host that no --site or --mirror-site names"),
        ("a list that is not https", dict(lists=("http://localhost:8443/latest.json",)), 2, "https://"),
        ("no --latest and no endpoints in the setup's configuration", dict(lists=(), setup=w / "no-endpoints.exe"),
         1, "name the latest.json addresses with --latest"),
    ]
    config = json.loads(CONFIG.read_text())
    del config["plugins"]["updater"]["endpoints"]
    config["plugins"]["updater"]["pubkey"] = base64.b64encode(TEST_PUB.read_bytes()).decode()
    (w / "no-endpoints.exe").write_bytes(minimal_pe() + json.dumps(config).encode())
    before = sorted(os.listdir(w))
    for what, kwargs, code, text in refusals:
        r = release("refused", "1.0.0", "v1", ok=False, **kwargs)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == code and text in err, f"lists, {what}: exit {r.returncode}: {err}")
        check(sorted(os.listdir(w)) == before, f"lists, {what}: left {set(os.listdir(w)) - set(before)}")


def minisign_sign(file: Path, version: str):
    """Stock minisign's signature of file with the test updater key, as pack would name it."""
    subprocess.run(["minisign", "-S", "-s", str(TEST_KEY), "-m", str(file), "-x", f"{file}.minisig",
                    "-t", f"timestamp:{STAMP}\tfile:{file.name}\thashed\tversion:{version}"],
                   input=b"", check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def check_authenticode(w: Path, release, pack, env, v1, v2, schemas):
    """pack release signs each installer with Authenticode before anything describes its bytes:
    through stock osslsigncode with a PKCS#12 file whose password never reaches an argument, the
    environment of the tool or a file; or through a command template."""
    certs = w / "certs"
    certs.mkdir()
    root, leaf, leaf_key = make_certificates(certs)
    password = "p12 pass; $word 'quoted'"
    p12 = make_pkcs12(certs, root, leaf, leaf_key, password)
    chain = certs / "chain.pem"
    chain.write_bytes(leaf.read_bytes() + root.read_bytes())
    # osslsigncode behind a wrapper that records its arguments and environment.
    record = certs / "osslsigncode.record"
    wrapper = certs / "osslsigncode-recording"
    wrapper.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\nenv >> '{record}'\nexec osslsigncode \"$@\"\n")
    wrapper.chmod(0o755)
    signed_env = dict(env, PACK_CERT_PASSWORD=password, PACK_KEY_PASSWORD="unused key password")
    pkcs12 = ["--authenticode-pkcs12", certs / "signer.p12", "--osslsigncode", wrapper]

    release("s1", "1.0.0", "v1", *pkcs12, env=signed_env)
    check_release_folder("s1", w / "s1", "1.0.0", v1, TEST_PUB, schemas=schemas, signed_root=root)
    release("s2", "1.1.0", "v2", "--previous", w / "s1", *pkcs12, env=signed_env)
    check_release_folder("s2", w / "s2", "1.1.0", v2, TEST_PUB, previous=v1, schemas=schemas,
                         previous_folder=w / "v1", patched=["model/w.bin"], signed_root=root)
    recorded = record.read_text() if record.exists() else ""
    check("-readpass" in recorded.splitlines() and "PACK_CERT_PASSWORD" not in recorded
          and "PACK_KEY_PASSWORD" not in recorded and password not in recorded,
          f"osslsigncode got the password another way than its input: {recorded[:2000]}")
    # Signed with a fixed signing time: the same inputs give the same signed bytes.
    release("s1-again", "1.0.0", "v1", *pkcs12, env=signed_env)
    check(tree(w / "s1-again") == tree(w / "s1"), "two signed releases of the same inputs differ")

    # pack verify names the signer and finds the digest the file's own.
    full = w / "s1" / "QOR-1.0.0-full.exe"
    r = pack("verify", str(full), "--signature", f"{full}.minisig", "--key", str(TEST_PUB))
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0 and f"Authenticode: signed by {SIGNER_SHOWN}, its digest matches the file" in out,
          f"verify of a signed installer: exit {r.returncode}: {out}{r.stderr.decode(errors='replace')}")
    r = pack("verify", str(w / "s2"), "--key", str(TEST_PUB))
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0 and out.count(f"Authenticode: signed by {SIGNER_SHOWN}, its digest matches the file") == 3,
          f"verify of a signed release folder: exit {r.returncode}: {out}{r.stderr.decode(errors='replace')}")
    # Changed after Authenticode signing but minisigned again (the order this release avoids):
    # minisign agrees, Windows would not, and pack verify says so.
    changed = w / "changed" / "QOR-1.0.0-full.exe"
    changed.parent.mkdir()
    blob = bytearray(full.read_bytes())
    blob[len(blob) // 2] ^= 1
    changed.write_bytes(bytes(blob))
    minisign_sign(changed, "1.0.0")
    r = pack("verify", str(changed), "--signature", f"{changed}.minisig", "--key", str(TEST_PUB))
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 1 and "its digest is not the file's" in err, f"verify of a changed file: {r.returncode} {err}")

    # Another signer through a command template: from {in} to {out}, or {file} in place.
    sign_with_chain = f"osslsigncode sign -certs '{chain}' -key '{leaf_key}' -h sha256 -time {STAMP}"
    templates = {
        "in-out": f"{sign_with_chain} -in {{in}} -out {{out}}",
        "in-place": f"sh -c '{sign_with_chain} -in \"$0\" -out \"$0.s\" && mv \"$0.s\" \"$0\"' {{file}}",
    }
    for what, template in templates.items():
        release(f"t-{what}", "1.0.0", "v1", "--authenticode-command", template)
        check_release_folder(f"t-{what}", w / f"t-{what}", "1.0.0", v1, TEST_PUB, schemas=schemas, signed_root=root)

    # Refusals: each says why, leaves nothing, and never shows the password.
    no_password = dict(env)
    refusals = [
        ("a wrong password", pkcs12, dict(env=dict(env, PACK_CERT_PASSWORD="wrong")), 1, "osslsigncode-recording failed"),
        ("no password and no terminal", pkcs12, dict(env=no_password), 1, "set PACK_CERT_PASSWORD"),
        ("a signer that fails", ["--authenticode-command", "false {in} {out}"], {}, 1, "false failed (exit code 1)"),
        ("a signer that writes nothing", ["--authenticode-command", "true {in} {out}"], {}, 1, "wrote no"),
        ("a signer that does not sign", ["--authenticode-command", "cp {in} {out}"], {}, 1, "unsigned"),
        ("two signers", [*pkcs12, "--authenticode-command", "cp {in} {out}"], {}, 2, "choose one Authenticode signer"),
        ("a template without its files", ["--authenticode-command", "signtool sign"], {}, 2, "{in} and {out}, or {file}"),
        ("a quote left open", ["--authenticode-command", "sign 'x {in} {out}"], {}, 2, "is not closed"),
    ]
    before = sorted(os.listdir(w))
    for what, extra, kwargs, code, text in refusals:
        r = release("refused", "1.0.0", "v1", *extra, ok=False, **kwargs)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == code and text in err and password not in err,
              f"Authenticode refusal, {what}: exit {r.returncode}: {err}")
        check(sorted(os.listdir(w)) == before, f"Authenticode refusal, {what}: left {set(os.listdir(w)) - set(before)}")

    # The password is in no file that the releases left.
    for file in w.rglob("*"):
        if file.is_file() and file != p12:
            check(password.encode() not in file.read_bytes(), f"the certificate's password is in {file}")


def edit_json(file: Path, change):
    doc = json.loads(file.read_text())
    change(doc)
    file.write_text(json.dumps(doc, indent=2))


def check_verify_folder(w: Path, pack, setup: Path):
    """pack verify of a whole release folder: the good ones pass; in each copy one thing is wrong,
    and pack names the file and the fault."""
    for good in ("r1", "r2"):
        r = pack("verify", str(w / good), "--key", str(setup))
        check(r.returncode == 0 and b"release folder good" in r.stdout,
              f"verify {good}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")

    def flip_middle(file: Path):
        blob = bytearray(file.read_bytes())
        blob[len(blob) // 2] ^= 1
        file.write_bytes(bytes(blob))

    def swap_full_for_setup(doc):
        doc["full"] = doc["setup"]

    def two_folders(doc):
        doc["setup"]["url"] = doc["setup"]["url"].replace(SITE, MIRROR)

    def sha(file: Path):
        text = file.read_text()
        at = text.index("InstallerSha256: ") + len("InstallerSha256: ")
        file.write_text(text[:at] + "0" * 64 + text[at + 64:])

    full2, web2 = "QOR-1.1.0-full.exe", "QOR-1.1.0-setup.exe"
    cases = [
        ("a wrong size in latest.json", "r2", lambda f: edit_json(f / "latest.json", lambda d: d["full"].update(
            size=d["full"]["size"] + 1)), f'latest.json: "full" says {full2} is'),
        ("a file the list names is missing", "r2", lambda f: (f / web2).unlink(),
         f"latest.json: \"setup\" names {SITE}/{web2}, but {web2} is not in the release folder"),
        ("another file's signature", "r2", lambda f: edit_json(f / "latest.json", lambda d: d["full"].update(
            signature=d["setup"]["signature"])), f'"full": the signature is not the one in {full2}.minisig'),
        ("a mirror list of another version", "r1", lambda f: edit_json(f / "latest.mirror-1.json", lambda d: d.update(
            version="1.0.1")), "latest.mirror-1.json: names version 1.0.1, latest.json names 1.0.0"),
        ("an installer changed after signing", "r2", lambda f: flip_middle(f / full2),
         f'latest.json: "full" {full2}: the setup refuses its signature'),
        ("probe.bin cut short", "r2", lambda f: (f / "probe.bin").write_bytes(bytes(65535)),
         "probe.bin: 65535 bytes, not 65536"),
        ("a WinGet digest of other bytes", "r2", lambda f: sha(f / "winget" / "Verrin.QOR.installer.yaml"),
         "winget/Verrin.QOR.installer.yaml: InstallerSha256 is 000"),
        ("a list whose files lie in two folders", "r1", lambda f: edit_json(f / "latest.json", two_folders),
         "one list names one folder"),
        ("an unreadable list", "r2", lambda f: (f / "latest.json").write_text('{"version": "1.1.0"'),
         "latest.json: the setup refuses it"),
        ("a web setup named as the full installer", "r2", lambda f: edit_json(f / "latest.json", swap_full_for_setup),
         f"{web2}: is not a full installer, which latest.json \"full\" names"),
        ("an installer no list names", "r2", lambda f: shutil.copyfile(f / full2, f / "QOR-1.1.0-extra.exe"),
         "QOR-1.1.0-extra.exe: no list names it"),
    ]
    for what, source, mutate, text in cases:
        bad = w / "bad"
        shutil.rmtree(bad, ignore_errors=True)
        shutil.copytree(w / source, bad)
        mutate(bad)
        r = pack("verify", str(bad), "--key", str(setup))
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and f"{bad}/" in err and text in err, f"verify folder, {what}: exit {r.returncode}: {err}")
    shutil.rmtree(w / "bad", ignore_errors=True)


def check_live(w: Path, release, pack, setup: Path):
    """pack verify --live against a local HTTPS server that holds a release published by the
    documented steps: the good site passes; in each copy one thing is wrong, and pack names the
    address and the fault."""
    sys.path.insert(0, str(HERE.parent / "https"))
    from certs import make_certs
    from server import HttpsServer
    certs = make_certs(w / "https-certs")
    good, www = w / "www-good", w / "www"
    good.mkdir()
    server = HttpsServer(www, certs["localhost.pem"], certs["localhost.key"]).start()
    try:
        base = server.base
        release("live", "1.0.0", "v1", site=f"{base}/releases/1.0.0", lists=(f"{base}/latest.json",))
        folder = w / "live"
        # Published as tools/pack/README.md says: the version's files, probe.bin, then the list.
        (good / "releases" / "1.0.0").mkdir(parents=True)
        for f in folder.iterdir():
            if f.name.startswith("QOR-1.0.0-"):
                shutil.copyfile(f, good / "releases" / "1.0.0" / f.name)
        shutil.copyfile(folder / "probe.bin", good / "probe.bin")
        shutil.copyfile(folder / "latest.json", good / "latest.json")

        def served(mutate=None):
            shutil.rmtree(www, ignore_errors=True)
            shutil.copytree(good, www)
            if mutate:
                mutate(www)
            r = pack("verify", str(folder), "--key", str(setup), "--live", "--ca-file", str(certs["ca.pem"]))
            return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")

        code, out, err = served()
        check(code == 0 and f"{base}/latest.json: as latest.json" in out and f"{base}/probe.bin: 65536 bytes" in out,
              f"live, the good site: exit {code}: {out}{err}")
        full = "releases/1.0.0/QOR-1.0.0-full.exe"
        cases = [
            ("the list not published", lambda d: (d / "latest.json").unlink(), f"{base}/latest.json: not served"),
            ("an older list left in place", lambda d: (d / "latest.json").write_text(
                (w / "r1" / "latest.json").read_text()), f"{base}/latest.json: serves "),
            ("an installer cut short", lambda d: (d / full).write_bytes((d / full).read_bytes()[:-1]),
             f"{base}/{full}: serves "),
            ("an installer replaced", lambda d: (d / full).write_bytes(bytes(len((d / full).read_bytes()))),
             f"{base}/{full}: serves other bytes than QOR-1.0.0-full.exe"),
            ("a signature not uploaded", lambda d: (d / f"{full}.minisig").unlink(), f"{base}/{full}.minisig: not served"),
            ("no probe.bin", lambda d: (d / "probe.bin").unlink(), f"{base}/probe.bin: not served"),
        ]
        for what, mutate, text in cases:
            code, out, err = served(mutate)
            check(code == 1 and text in err, f"live, {what}: exit {code}: {err}")
        # Without the test CA, curl trusts only the system's: the server is refused.
        r = pack("verify", str(folder), "--key", str(setup), "--live")
        check(r.returncode == 1 and b"not served" in r.stderr, f"live, an untrusted server: {r.stderr!r}")
    finally:
        server.stop()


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

        def release(out, version, folder, *extra, key=TEST_KEY, setup=setup, env=env, ok=True, lists=(LIST,),
                    site=SITE + "/"):
            latest = [a for url in lists for a in ("--latest", url)]
            r = subprocess.run([pack.program, "release", "--setup", str(setup), "--from", str(w / folder),
                                "--version", version, "--key", str(key), "--site", site, "--out", str(w / out),
                                "--level", "3", "--floats", "model/*.bin=64", *latest, *map(str, extra)],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=600)
            if ok:
                check(r.returncode == 0, f"{out}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
            return r

        # The first release, with a mirror; the second with the lean update against the first,
        # once given the first's folder and once its full installer.
        release("r1", "1.0.0", "v1", "--mirror-site", MIRROR, lists=(LIST, MIRROR_LIST))
        check_release_folder("r1", w / "r1", "1.0.0", v1, TEST_PUB, mirrors=[MIRROR], schemas=schemas,
                             lists=(LIST, MIRROR_LIST))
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
        # Product files that the setup keeps for itself (its transaction's files share the
        # staging folder with the product's), in any letter case: refused before anything is written.
        for i, name in enumerate([".qor-transaction.json", ".QOR-Committed", ".qor-folders.tmp", "Uninstall.exe",
                                  "~setup-old/x.txt"]):
            write_tree(w / f"own-{i}", {**v1, name: b"not the product's"})
            before = sorted(os.listdir(w))
            r = release("refused", "1.0.0", f"own-{i}", ok=False)
            err = r.stderr.decode(errors="replace")
            check(r.returncode in (1, 2) and "the install keeps that name for itself" in err and name in err,
                  f"refusal, own name {name}: exit {r.returncode}: {err}")
            check(sorted(os.listdir(w)) == before, f"refusal, own name {name}: left {set(os.listdir(w)) - set(before)}")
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
        check_verify_folder(w, pack, setup)
        check_live(w, release, pack, setup)
        check_lists(w, release)
        check_authenticode(w, release, pack, env, v1, v2, schemas)
    return report("check_release")


if __name__ == "__main__":
    sys.exit(main())
