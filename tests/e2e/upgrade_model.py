"""Upgrade model test: seeded sequences of releases (release_model.py), each installed with the
real setup.exe under Wine, then upgraded release by release with a full installer or a lean
update, checked after every step against exactly the release's files, and finally uninstalled.
A failing sequence is shrunk to a small reproduction, which is printed with the setup's log.
pack lean patches a changed file against its old copy where that pays (the generator edits
files, so many lean steps carry patches); the runner counts the patched files it installed.

  upgrade_model.py --seed S [--sequences N] [--steps K] [--no-shrink] [--shrink-seconds T]
                   [--strict-folder-case]

Needs what the end-to-end harness needs (WINEPREFIX, QOR_SETUP, QOR_WORK, QOR_ANSWER_BOX) and
QOR_PACK (the native pack tool) and QOR_DOUBLE (the product double, played as qor.exe);
scripts/upgrade-model.sh sets them and makes a fresh prefix. The last line printed is
"N passed, M failed" (after "P patched files installed"); the exit code is 0 only when every
sequence passed.
"""
import argparse
import getpass
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field, replace
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import release_model as model  # noqa: E402
from harness import PREFIX, PRODUCT_ID, SETUP, WORK, LogWatch, run_setup, wait_until, windows_path  # noqa: E402
from payloads import append_payload, zstd_frame  # noqa: E402
from products import (DOUBLE, PACK, UNINSTALL_KEY, forget_every_copy, record_webview2, shortcuts,  # noqa: E402
                      wine_run)

UPDATER_KEY = Path(__file__).resolve().parent.parent / "signatures" / "test-updater.key"
# A folder whose name changed only in letter case between releases may keep its old spelling on
# disk (Windows would find the files either way). False: every folder must be spelt as in the
# release, like every file name.
FOLDER_CASE_MAY_STAY = True
LOG_TAIL = 20
STAGING = {"~setup-new", "~setup-old"}
# Problem kinds of the folder check, the most telling first: the first one found names the
# failure, and shrinking keeps a candidate only when it fails the same way.
FOLDER_KINDS = ("setup folder left", "missing file", "stray file", "file name in another case",
                "folder name in another case", "other bytes", "empty folder")


@dataclass
class Failure:
    step: str  # "r3", or "uninstall"
    kind: str
    details: list
    log: list = field(default_factory=list)

    def text(self):
        lines = [f"{self.step}: {self.kind}"] + [f"    {d}" for d in self.details]
        if self.log:
            lines.append(f"  last lines of the setup's log ({self.step}):")
            lines += [f"    {line}" for line in self.log[-LOG_TAIL:]]
        return "\n".join(lines)


class PackRefused(Exception):
    pass


def fold(text):
    return model.fold(text)


def is_staging(name):
    return fold(name) in {fold(s) for s in STAGING}


def linux_path(windows: str) -> Path:
    """The prefix's drive C: path of a Windows path C:\\..."""
    assert windows[:3].upper() == "C:\\", windows
    return PREFIX / "drive_c" / windows[3:].replace("\\", "/")


# --- installers ----------------------------------------------------------------------------

def write_product(folder: Path, release: model.Release):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for path, data in release.files.items():
        target = folder.joinpath(*path.split("/"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)


def pack(*args) -> str:
    out = subprocess.run([str(PACK), *map(str, args)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    if out.returncode != 0:
        raise PackRefused(f"pack {args[0]}: exit {out.returncode}: {out.stderr.decode('utf-8', 'replace').strip()}")
    return out.stdout.decode("utf-8", "replace")


def patched_paths(installer: Path) -> list:
    """The files that a lean update carries as patches, as pack inspect lists them."""
    lines = pack("inspect", installer).splitlines()
    if not (at := [i for i, line in enumerate(lines) if line.startswith("patched: ")]):
        return []
    count = int(lines[at[0]].split(": ", 1)[1])
    return [line.strip().split("  patch ", 1)[0] for line in lines[at[0] + 1:at[0] + 1 + count]]


def sign(file: Path, version: str) -> Path:
    """A minisign signature of file made with the test updater key, as a maker signs a release."""
    sig = file.with_name(file.name + ".minisig")
    trusted = f"timestamp:1700000000\tfile:{file.name}\thashed\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(UPDATER_KEY), "-x", str(sig), "-t", trusted, "-m", str(file)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return sig


def build_installers(seq: model.Sequence, work: Path):
    """One installer per step: the full installer of r1, then for each later release its full
    installer or its lean update against the release before it in the sequence (with patches
    where pack lean finds them smaller)."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    out = []
    for k, (release, step) in enumerate(zip(seq.releases, seq.steps)):
        product = work / f"r{k + 1}"
        write_product(product, release)
        floats = ["--floats", f"{model.FLOAT_PATTERN}={model.FLOAT_OFFSET}"] if release.floats else []
        full = work / f"QOR-Setup-{release.version}.exe"
        pack("full", "--quiet", "--setup", SETUP, "--from", product, "--version", release.version, *floats,
             "--level", "1", "--out", full)
        if step.kind == "full":
            out.append(full)
            continue
        previous = seq.releases[k - 1]
        changed = any(previous.files.get(p) != d for p, d in release.files.items())
        lean = work / f"QOR-Update-{release.version}.exe"
        pack("lean", "--quiet", "--setup", SETUP, "--old", work / f"r{k}", "--from", product,
             "--version", release.version, "--full-url", f"https://localhost/{full.name}",
             "--full-signature", sign(full, release.version), "--full-file", full, *floats,
             # A lean update carries at least one file.
             *([] if changed else ["--carry", model.PRODUCT_EXE]), "--level", "1", "--out", lean)
        out.append(lean)
    return out


# --- what is on disk -------------------------------------------------------------------------

def tree(root: Path):
    """Relative paths of the files and of the folders below root, as Wine spelt them."""
    files, folders = [], []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = Path(dirpath).relative_to(root)
        folders += [(rel / d).as_posix() for d in dirnames]
        files += [(rel / f).as_posix() for f in filenames]
    return sorted(files), sorted(folders)


def folder_problems(root: Path, release: model.Release, folder_case_may_stay: bool):
    """(kind, text) for every way root differs from release's files plus uninstall.exe, and the
    notes on folders that kept another letter case."""
    expected = dict(release.files)
    expected["uninstall.exe"] = None
    by_fold = {fold(p): p for p in expected}
    files, folders = tree(root)
    found, notes = {}, []
    for f in files:
        if is_staging(f.split("/")[0]):
            continue
        want = by_fold.get(fold(f))
        if want is None or want in found:
            yield "stray file", f"{f} ({(root / f).stat().st_size} bytes)"
            continue
        found[want] = f
        if f != want:
            if f.rsplit("/", 1)[-1] != want.rsplit("/", 1)[-1]:
                yield "file name in another case", f"{want} is installed as {f}"
            elif folder_case_may_stay:
                notes.append(f"{want} is installed as {f}")
            else:
                yield "folder name in another case", f"{want} is installed as {f}"
        data = expected[want]
        if data is not None:
            got = (root / f).read_bytes()
            if got != data:
                yield "other bytes", f"{want}: {len(got)} bytes, the release has {len(data)}"
    for want in sorted(set(expected) - set(found)):
        yield "missing file", want
    for top in sorted({p.split("/")[0] for p in files + folders if is_staging(p.split("/")[0])}):
        yield "setup folder left", f"{top}: {sum(1 for f in files if f.split('/')[0] == top)} files"
    for d in folders:
        if not is_staging(d.split("/")[0]) and not any(f.startswith(d + "/") for f in files):
            yield "empty folder", d
    for note in notes:
        yield "note", note


def uninstaller_problems(root: Path, release: model.Release, setup_image: bytes):
    path = root / "uninstall.exe"
    if not path.is_file():
        return ["no uninstall.exe"]
    data = path.read_bytes()
    index_offset, index_length, data_length, magic = struct.unpack("<QQQ8s", data[-32:])
    out = []
    if magic != b"OVOPACK1" or data_length != 0 or index_offset + index_length + 32 != len(data):
        return [f"uninstall.exe has no uninstaller payload (magic {magic!r}, data {data_length} bytes)"]
    if data[:index_offset] != setup_image:
        out.append("uninstall.exe's image is not the setup's")
    index = json.loads(data[index_offset:index_offset + index_length])
    if index.get("version") != release.version:
        out.append(f"uninstall.exe names version {index.get('version')}, not {release.version}")
    listed = sorted(e["path"] for e in index.get("files", []))
    if listed != sorted(release.files):
        extra = sorted(set(listed) - set(release.files))
        lacking = sorted(set(release.files) - set(listed))
        out.append(f"uninstall.exe lists other files: more {extra[:5]}, fewer {lacking[:5]}")
    return out


def uninstall_entry(work: Path):
    """The string values of the uninstall entry, or None when there is none. Read through
    "reg export" (UTF-16) since "reg query" writes in the console's code page, which loses
    Cyrillic."""
    out = work / "entry.reg"
    out.unlink(missing_ok=True)
    proc = wine_run("reg", "export", UNINSTALL_KEY, windows_path(out), "/y")
    if proc.returncode == 1 and not out.exists():
        return None
    if proc.returncode != 0:
        raise AssertionError(f"reg export {UNINSTALL_KEY}: exit {proc.returncode}, {proc.stdout!r} {proc.stderr!r}")
    values = {}
    for line in out.read_bytes().decode("utf-16").splitlines():
        if (m := re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)):
            values[re.sub(r"\\(.)", r"\1", m.group(1))] = re.sub(r"\\(.)", r"\1", m.group(2))
    return values


def installed_path(root: Path, rel: str):
    """Where Wine put rel below root, letter case ignored (None when it is not there)."""
    at = root
    for part in rel.split("/"):
        if not at.is_dir():
            return None
        match = [e for e in os.listdir(at) if fold(e) == fold(part)]
        if not match:
            return None
        at = at / match[0]
    return at


def apply_marks(root: Path, release: model.Release):
    """Marks installed files as a user or the product would, the way Wine keeps the marks: a
    read-only file has no write bits, a hidden one the DOS attributes in an extended attribute
    (measured: attrib +r and +h under Wine do exactly this, and Wine reads both back)."""
    for rel, marks in release.marks.items():
        path = installed_path(root, rel)
        if path is None:
            continue
        if model.HIDDEN in marks:
            os.setxattr(path, "user.DOSATTRIB", b"0x2")
        if model.READONLY in marks:
            os.chmod(path, path.stat().st_mode & ~0o222)


def check_marks_work():
    """The marks that apply_marks sets are the ones Wine sees (a file system without user
    extended attributes would lose the hidden mark without a word)."""
    probe = PREFIX / "drive_c" / "upgrade-model-probe"
    shutil.rmtree(probe, ignore_errors=True)
    probe.mkdir()
    for name in ("r.txt", "h.txt", "rh.txt"):
        (probe / name).write_text(name)
    release = model.Release("0", {"r.txt": b"", "h.txt": b"", "rh.txt": b""},
                            {"r.txt": {model.READONLY}, "h.txt": {model.HIDDEN},
                             "rh.txt": {model.READONLY, model.HIDDEN}})
    apply_marks(probe, release)
    out = wine_run("cmd", "/c", "attrib C:\\upgrade-model-probe\\*").stdout.decode("utf-8", "replace")
    seen = {}
    for line in out.splitlines():
        flags, _, rest = line.partition("C:\\")
        if rest:
            seen[rest.rsplit("\\", 1)[-1].strip()] = ({model.READONLY} if "R" in flags else set()) | (
                {model.HIDDEN} if "H" in flags else set())
    shutil.rmtree(probe, ignore_errors=True)
    want = {"r.txt": {model.READONLY}, "h.txt": {model.HIDDEN}, "rh.txt": {model.READONLY, model.HIDDEN}}
    if seen != want:
        raise RuntimeError(f"Wine does not see the marks as set: {seen} (attrib said {out!r})")


# --- one sequence ----------------------------------------------------------------------------

class Runner:
    def __init__(self, folder_case_may_stay=FOLDER_CASE_MAY_STAY, out=sys.stdout):
        self.folder_case_may_stay = folder_case_may_stay
        self.setup_image = SETUP.read_bytes()
        self.product_exe = DOUBLE.read_bytes()
        self.user = getpass.getuser()
        self.out = out
        self.runs = 0
        self.patched = 0  # files that lean updates of passing steps made from patches

    def say(self, text):
        print(text, file=self.out, flush=True)

    def generate(self, seed, steps):
        return model.generate(seed, steps, self.product_exe, self.user)

    def run(self, seq: model.Sequence, notes=None):
        """Runs seq from a clean user; returns the first Failure, or None when every step and
        the uninstall came out exactly right. Raises PackRefused for a release the pack tool
        does not take (a fault of the generator, not of the setup)."""
        self.runs += 1
        installers = build_installers(seq, WORK / f"seq-{seq.seed}")
        root = linux_path(seq.folder)
        forget_every_copy(root)
        notes = notes if notes is not None else []
        for k, (release, step, exe) in enumerate(zip(seq.releases, seq.steps, installers)):
            name = f"r{k + 1}"
            args = list(step.args) + (["/D=" + seq.folder] if step.dir_switch else [])
            if step.hostile and k > 0:
                if (failure := self.refused(seq, k, args, root)) is not None:
                    return failure
            try:
                run = run_setup(exe, args, timeout=300)
            except subprocess.TimeoutExpired:
                return Failure(name, "no exit within 300 s", [])
            problems = list(folder_problems(root, release, self.folder_case_may_stay))
            notes += [f"{name}: {text}" for kind, text in problems if kind == "note"]
            problems = [p for p in problems if p[0] != "note"]
            shown = [f"{kind}: {text}" for kind, text in problems][:30]
            if run.code != 0:
                return Failure(name, f"exit {run.code}", shown, run.log)
            if problems:
                first = min(problems, key=lambda p: FOLDER_KINDS.index(p[0]))[0]
                return Failure(name, first, shown, run.log)
            if (bad := uninstaller_problems(root, release, self.setup_image)):
                return Failure(name, "uninstaller index", bad, run.log)
            said = [line.split("] ", 1)[-1] for line in run.log]
            if f"installed {release.version}, started: false" not in said:
                return Failure(name, "no installed line", [], run.log)
            entry = uninstall_entry(WORK) or {}
            if (entry.get("DisplayVersion"), entry.get("InstallLocation")) != (release.version, seq.folder):
                return Failure(name, "uninstall entry", [f"version {entry.get('DisplayVersion')}, "
                                                         f"location {entry.get('InstallLocation')}"], run.log)
            if step.kind == "lean":
                self.patched += len(patched_paths(exe))
            apply_marks(root, release)
        return self.uninstall(seq, root)

    def refused(self, seq, k, args, root):
        """A hostile installer before step k: refused with exit 2, the folder still at r{k}."""
        name, step = f"r{k + 1} ({seq.steps[k].hostile})", seq.steps[k]
        files = model.hostile_files(seq.releases[k], step.hostile, seq.seed)
        index = {"version": seq.releases[k].version, "files": [{"path": p, "size": len(b)} for p, b in files],
                 "product": PRODUCT_ID}
        exe = append_payload(SETUP, WORK / f"seq-{seq.seed}" / f"hostile-{k + 1}.exe", index,
                             zstd_frame(b"".join(b for _, b in files), 1))
        try:
            run = run_setup(exe, args, timeout=300)
        except subprocess.TimeoutExpired:
            return Failure(name, "no exit within 300 s", [])
        if run.code != 2:
            return Failure(name, f"hostile installer: exit {run.code}", [p for p, _ in files][-3:], run.log)
        problems = [p for p in folder_problems(root, seq.releases[k - 1], self.folder_case_may_stay) if p[0] != "note"]
        if problems:
            return Failure(name, "hostile installer changed the folder",
                           [f"{kind}: {text}" for kind, text in problems][:30], run.log)
        return None

    def uninstall(self, seq, root):
        """The uninstall entry's quiet command, as silent_test.py runs it: the installed
        uninstall.exe /S; the folder goes once it has ended (cleanup after exit)."""
        watch = LogWatch()
        proc = wine_run(seq.folder + "\\uninstall.exe", "/S", timeout=300)
        gone = wait_until(lambda: not root.exists())
        log = watch.lines()
        if proc.returncode != 0:
            return Failure("uninstall", f"exit {proc.returncode}", [], log)
        if not gone:
            files, folders = tree(root)
            return Failure("uninstall", "folder left", (files + [f + "/" for f in folders])[:30], log)
        if uninstall_entry(WORK) is not None:
            return Failure("uninstall", "uninstall entry left", [], log)
        if (links := shortcuts()):
            return Failure("uninstall", "shortcuts left", links, log)
        return None


# --- shrinking -------------------------------------------------------------------------------

class OutOfTime(Exception):
    pass


def ddmin(items, fails_without):
    """Drops chunks of items, halving the chunk, while fails_without(the dropped set) says the
    failure stays; returns the items that are left."""
    items = list(items)
    chunk = max(1, len(items) // 2)
    while items:
        i = 0
        while i < len(items):
            if fails_without(set(items[i:i + chunk])):
                items = items[:i] + items[i + chunk:]
            else:
                i += chunk
        if chunk == 1:
            return items
        chunk = max(1, chunk // 2)
    return items


def without(seq, drop):
    """seq with the (release number, path) pairs of drop, or every path in drop, left out."""
    releases = []
    for k, r in enumerate(seq.releases):
        gone = {p for p in r.files if p in drop or (k, p) in drop}
        releases.append(replace(r, files={p: d for p, d in r.files.items() if p not in gone},
                                marks={p: m for p, m in r.marks.items() if p not in gone}))
    return seq.with_releases(releases, seq.steps)


def tokens():
    n = 0
    while True:
        n += 1
        text, m = "", n
        while m:
            m, r = divmod(m - 1, 26)
            text = chr(ord("a") + r) + text
        yield text


def renamed(seq, key, token):
    """seq with every path part whose letters, case ignored, are key spelt as token, each
    spelling of key keeping its own pattern of capitals."""
    spellings = sorted({part for r in seq.releases for p in r.files for part in p.split("/") if fold(part) == key})
    width = max(1, (len(spellings) - 1).bit_length())
    token = token + "x" * max(0, width - len(token))
    names = {s: "".join(c.upper() if i >> j & 1 else c for j, c in enumerate(token)) for i, s in enumerate(spellings)}

    def rename(path):
        return "/".join(names.get(part, part) for part in path.split("/"))
    releases = [replace(r, files={rename(p): d for p, d in r.files.items()},
                        marks={rename(p): m for p, m in r.marks.items()}) for r in seq.releases]
    return seq.with_releases(releases, seq.steps)


def shrink(runner, seq, failure, seconds):
    """The smallest sequence found within seconds that fails the same way, and its failure."""
    deadline = time.monotonic() + seconds
    best = [seq, failure]

    def fails(candidate):
        if time.monotonic() > deadline:
            raise OutOfTime()
        if not candidate.releases or any(model.problems(r) for r in candidate.releases):
            return False
        try:
            got = runner.run(candidate)
        except PackRefused:
            return False
        if got is not None and got.kind == failure.kind:
            best[:] = [candidate, got]
            return True
        return False

    complete = True
    try:
        # Fewer files first (a path out of every release: halves make each later run cheaper),
        # then fewer releases, then a path out of one release, then fewer marks.
        paths = sorted({p for r in best[0].releases for p in r.files} - {model.PRODUCT_EXE})
        ddmin(paths, lambda drop: fails(without(best[0], drop)))
        k = 0
        while k < len(best[0].releases) and len(best[0].releases) > 1:
            s = best[0]
            if not fails(s.with_releases(s.releases[:k] + s.releases[k + 1:], s.steps[:k] + s.steps[k + 1:])):
                k += 1
        pairs = [(k, p) for k, r in enumerate(best[0].releases) for p in sorted(r.files) if p != model.PRODUCT_EXE]
        ddmin(pairs, lambda drop: fails(without(best[0], drop)))
        marks = [(k, p, m) for k, r in enumerate(best[0].releases) for p, ms in sorted(r.marks.items()) for m in ms]

        def unmarked(drop):
            releases = [replace(r, marks={p: frozenset(m for m in ms if (k, p, m) not in drop)
                                          for p, ms in r.marks.items()}) for k, r in enumerate(best[0].releases)]
            return best[0].with_releases([replace(r, marks={p: m for p, m in r.marks.items() if m})
                                          for r in releases], best[0].steps)
        ddmin(marks, lambda drop: fails(unmarked(drop)))
        # Simpler steps: full installers, fewer switches, no float sections.
        simpler = [lambda st: replace(st, kind="full"), lambda st: replace(st, args=("/S",))]
        if seq.default_folder:
            simpler.append(lambda st: replace(st, dir_switch=False))
        for k in range(len(best[0].steps)):
            for simplify in simpler:
                s = best[0]
                if simplify(s.steps[k]) != s.steps[k]:
                    fails(s.with_releases(s.releases, s.steps[:k] + [simplify(s.steps[k])] + s.steps[k + 1:]))
        if any(r.floats for r in best[0].releases):
            fails(best[0].with_releases([replace(r, floats=False) for r in best[0].releases], best[0].steps))
        # Shorter names: each name (all its letter cases at once) becomes a short token.
        keys = sorted({fold(part) for r in best[0].releases for p in r.files for part in p.split("/")}
                      - {model.PRODUCT_EXE}, key=lambda t: (-len(t), t))
        taken = set(keys)
        names = (t for t in tokens() if t not in taken and t not in model.DEVICE_NAMES)
        for key in keys:
            token = next(names)
            if len(token) < len(key):
                fails(renamed(best[0], key, token))
        # Shorter contents, equal bytes staying equal (kept files stay kept).
        blobs = sorted({d for r in best[0].releases for p, d in r.files.items() if p != model.PRODUCT_EXE and d})
        short = {d: f"{i}\n".encode().ljust(model.FLOAT_OFFSET if len(d) >= model.FLOAT_OFFSET else 0, b".")
                 for i, d in enumerate(blobs)}
        if any(len(short[d]) < len(d) for d in blobs):
            fails(best[0].with_releases([replace(r, files={p: short.get(d, d) if p != model.PRODUCT_EXE else d
                                                           for p, d in r.files.items()}) for r in best[0].releases],
                                        best[0].steps))
    except OutOfTime:
        complete = False
    return best[0], best[1], complete


# --- many sequences --------------------------------------------------------------------------

def check_sequence(runner, seed, steps, shrink_seconds):
    """Runs one sequence; prints one line when it passes, or the failure and its reproduction.
    Returns the failure (None: passed)."""
    seq = runner.generate(seed, steps)
    start = time.monotonic()
    notes = []
    patched = runner.patched
    failure = runner.run(seq, notes)
    spent = time.monotonic() - start
    own = runner.patched - patched  # the shrinking's runs below do not count
    for note in notes:
        runner.say(f"seed {seed}: note: {note}")
    if failure is None:
        runner.say(f"seed {seed}: passed, {steps} releases, {own} files patched, {spent:.0f} s")
        return None
    runner.say(f"seed {seed}: FAILED after {spent:.0f} s at {failure.text()}")
    if shrink_seconds > 0:
        before = runner.runs
        small, small_failure, complete = shrink(runner, seq, failure, shrink_seconds)
        how = "minimal" if complete else f"stopped after {shrink_seconds:.0f} s, not minimal"
        runner.say(f"seed {seed}: reproduction ({runner.runs - before} runs to shrink it, {how}):")
        runner.say(model.listing(small, runner.product_exe, limit=None if complete else 40))
        runner.say(small_failure.text())
        failure = small_failure
        runner.patched = patched + own
    return failure


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sequences", type=int, default=1)
    parser.add_argument("--steps", type=int, default=4)
    parser.add_argument("--no-shrink", action="store_true")
    parser.add_argument("--shrink-seconds", type=float, default=900)
    parser.add_argument("--strict-folder-case", action="store_true")
    args = parser.parse_args(argv)
    runner = Runner(folder_case_may_stay=not args.strict_folder_case)
    check_marks_work()
    record_webview2(True)
    passed = failed = 0
    for seed in range(args.seed, args.seed + args.sequences):
        if check_sequence(runner, seed, args.steps, 0 if args.no_shrink else args.shrink_seconds) is None:
            passed += 1
        else:
            failed += 1
    print(f"{runner.patched} patched files installed", flush=True)
    print(f"{passed} passed, {failed} failed", flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
