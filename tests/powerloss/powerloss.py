"""Records the real setup.exe's file operations on a FUSE drive under Wine and replays every
crash point of the log: each disk that a power cut could leave is put on the drive, the next
setup settles it, and the folder must then hold exactly the previous release or exactly the new
one; the run after that must succeed.

Needs the end-to-end variables (WINEPREFIX, QOR_SETUP, QOR_WORK, QOR_PACK, QOR_DOUBLE,
QOR_ANSWER_BOX) and Debian's python3-fusepy.
"""
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from harness import PREFIX, SETUP, WORK, run_setup, wait_until  # noqa: E402
from products import PACK, make_product, pack_full  # noqa: E402

from upgrade_model import sign  # noqa: E402

from crash_model import Tree, crash_states, read_log  # noqa: E402

DRIVE_LETTER = "q:"
FOLDER = "QOR"  # the install folder, at the root of the drive
WIN_FOLDER = "Q:\\" + FOLDER
# Stops the probe where the volume reports no free space: right after its settle.
FULL_DISK = "На диске не хватает места"


def snapshot(root: Path) -> Tree:
    files, folders, modes, xattrs = {}, set(), {}, {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            rel = p.relative_to(root).as_posix()
            if name in dirnames:
                folders.add(rel)
            else:
                files[rel] = p.read_bytes()
            modes[rel] = p.lstat().st_mode & 0o7777
            names = [n for n in os.listxattr(p, follow_symlinks=False) if n.startswith("user.")]
            if names:
                xattrs[rel] = {n: os.getxattr(p, n, follow_symlinks=False) for n in names}
    return Tree(files, folders, modes, xattrs)


def clear(root: Path):
    for dirpath, dirnames, _ in os.walk(root):
        for name in dirnames:
            os.chmod(Path(dirpath) / name, 0o755)
    for child in root.iterdir():
        if child.is_dir() and not child.is_symlink():
            shutil.rmtree(child)
        else:
            child.unlink()


def materialize(tree: Tree, root: Path):
    clear(root)
    for rel in sorted(tree.folders):
        (root / rel).mkdir(parents=True, exist_ok=True)
    for rel, content in tree.files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(content)
    for rel, attrs in tree.xattrs.items():
        for name, value in attrs.items():
            os.setxattr(root / rel, name, value, follow_symlinks=False)
    for rel in sorted(tree.modes, reverse=True):  # children before their folders
        if rel in tree.files or rel in tree.folders:
            os.chmod(root / rel, tree.modes[rel])


def installed(tree: Tree):
    """What the comparison looks at: every file with its bytes and every folder, below the drive
    root; the install folder itself may stand empty (the setup makes it before it settles)."""
    return dict(tree.files), set(tree.folders) - {FOLDER}


def describe_difference(got: Tree, want: Tree) -> str:
    gf, gd = installed(got)
    wf, wd = installed(want)
    out = []
    for p in sorted(set(gf) | set(wf)):
        if p not in gf:
            out.append(f"missing {p}")
        elif p not in wf:
            out.append(f"extra {p}")
        elif gf[p] != wf[p]:
            zeros = gf[p].count(0)
            out.append(f"differs {p} ({len(gf[p])} bytes, {zeros} zero, want {len(wf[p])})")
    for p in sorted(gd ^ wd):
        out.append(("extra folder " if p in gd else "missing folder ") + p)
    return "; ".join(out[:8]) + (f"; ... {len(out) - 8} more" if len(out) > 8 else "")


def last_line(run) -> str:
    return run.log[-1].split("] ", 1)[-1] if run.log else "(no log)"


def same(a: Tree, b: Tree) -> bool:
    return installed(a) == installed(b)


class Drive:
    """The recorder mounted over a backing folder, mapped into the Wine prefix as drive Q:."""

    def __init__(self, name: str):
        self.base = WORK / name
        if self.base.exists():
            subprocess.run(["fusermount3", "-u", "-q", str(self.base / "mnt")], check=False)
            shutil.rmtree(self.base)
        self.backing = self.base / "backing"
        self.mountpoint = self.base / "mnt"
        self.control = self.base / "control"
        for d in (self.backing, self.mountpoint, self.control):
            d.mkdir(parents=True)
        self.output = open(self.base / "recorder.out", "wb")
        self.proc = subprocess.Popen([sys.executable, str(HERE / "recorder.py"), str(self.backing),
                                      str(self.mountpoint), str(self.control)],
                                     stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        if not wait_until(lambda: os.path.ismount(self.mountpoint) or self.proc.poll() is not None) \
                or self.proc.poll() is not None:
            raise RuntimeError("the recording file system did not mount: "
                               + (self.base / "recorder.out").read_text(errors="replace"))
        link = PREFIX / "dosdevices" / DRIVE_LETTER
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(self.mountpoint)

    def close(self):
        link = PREFIX / "dosdevices" / DRIVE_LETTER
        if link.is_symlink():
            link.unlink()
        subprocess.run(["fusermount3", "-u", str(self.mountpoint)], check=False)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.output.close()

    def record_to(self, log: Path | None):
        name = self.control / "log"
        if log is None:
            name.unlink(missing_ok=True)
        else:
            log.unlink(missing_ok=True)
            log.touch()
            name.write_text(str(log))

    def full(self, on: bool):
        flag = self.control / "full"
        if on:
            flag.touch()
        else:
            flag.unlink(missing_ok=True)

    def folder(self) -> Path:
        return self.backing / FOLDER

    def tree(self) -> Tree:
        return snapshot(self.backing)

    def put(self, tree: Tree):
        materialize(tree, self.backing)


# --- the fixture -----------------------------------------------------------------------------


@dataclass
class Step:
    """One recorded run: how it is started, and the trees before and after it."""
    name: str
    kind: str  # "install" or "uninstall"
    installer: Path | None  # the installer of an install step (also the probe's)
    before: Tree | None = None
    after: Tree | None = None
    log: Path | None = None


def pack_lean(old: Path, product: Path, version: str, full: Path, out: Path) -> Path:
    """A lean update against old; its full installer (never fetched here) signed with the test key."""
    subprocess.run([str(PACK), "lean", "--quiet", "--setup", str(SETUP), "--old", str(old), "--from", str(product),
                    "--version", version, "--full-url", f"https://localhost/{full.name}",
                    "--full-signature", str(sign(full, version)), "--full-file", str(full),
                    "--floats", "model/*.bin=64", "--level", "3", "--out", str(out)],
                   check=True, stdout=subprocess.DEVNULL)
    return out


def make_releases(work: Path, extra_files=0):
    """1.0.0; 1.1.0 drops base/old.txt, adds base/new.txt, changes base/version.txt, turns the
    file plugins into a folder (plugins/a.dll) and keeps the rest; 1.2.0 as a lean update of 1.1.0
    that changes only base/version.txt and the model. extra_files adds that many small files
    under data/ to every release (larger replays)."""
    extra = {f"data/f{i:04d}.txt": f"file {i}\n".encode() * (i % 7 + 1) for i in range(extra_files)}
    later = dict(extra, **{"base/new.txt": b"new in 1.1.0\n", "plugins/a.dll": b"MZ plugin\n"})
    v1 = make_product(work / "v1", "1.0.0", extra=dict(extra, plugins=b"a file where 1.1.0 has a folder\n"))
    v2 = make_product(work / "v2", "1.1.0", extra=later, drop=["base/old.txt"])
    v3 = make_product(work / "v3", "1.2.0", extra=dict(later, **{
        "model/weights.bin": b"QORMODEL" + bytes(56) + bytes(range(255, -1, -1)) * 64}), drop=["base/old.txt"])
    return [
        Step("fresh", "install", pack_full(v1, "1.0.0", work / "QOR-Setup-1.0.0.exe", SETUP)),
        Step("upgrade", "install", pack_full(v2, "1.1.0", work / "QOR-Setup-1.1.0.exe", SETUP)),
        Step("lean", "install", pack_lean(v2, v3, "1.2.0", pack_full(v3, "1.2.0", work / "QOR-Setup-1.2.0.exe", SETUP),
                                          work / "QOR-Update-1.2.0.exe")),
        Step("uninstall", "uninstall", None),
    ]


def install_args():
    return ["/S", "/NS", "/D=" + WIN_FOLDER]


def run_uninstall(drive: Drive):
    """uninstall.exe /S from the folder; the folder goes once it has ended (cleanup after exit)."""
    run = run_setup(WIN_FOLDER + "\\uninstall.exe", ["/S"])
    gone = wait_until(lambda: not drive.folder().exists())
    return run, gone


def record(drive: Drive, steps, logs: Path):
    """Runs the steps one after the other on the drive, each recorded into its own log."""
    for step in steps:
        step.before = drive.tree()
        step.log = logs / f"{step.name}.jsonl"
        drive.record_to(step.log)
        if step.kind == "install":
            run = run_setup(step.installer, install_args())
            ok = run.code == 0
        else:
            run, ok = run_uninstall(drive)
            ok = ok and run.code == 0
        drive.record_to(None)
        if not ok:
            raise AssertionError(f"recording {step.name}: exit {run.code}: {run.log[-5:]}")
        step.after = drive.tree()


# --- checking one state ---------------------------------------------------------------------


def check_state(drive: Drive, step: Step, state, reinstall: Path, final: Tree):
    """The next setup run on a disk left by a power cut. Returns a failure text or None.

    reinstall is the installer that the run after the settle uses; final is what it must leave.
    """
    drive.put(state.tree)
    if state.variant.startswith("torn:"):
        # A damaged journal or marker: the settle refuses it and nothing changes.
        drive.full(True)
        run = run_setup(step.installer or reinstall, install_args())
        drive.full(False)
        if run.code == 0 or any(FULL_DISK in line for line in run.log):
            return f"a damaged journal or marker was not refused (exit {run.code}): {last_line(run)}"
        if not same(drive.tree(), state.tree):
            return "the refused settle changed the folder: " + describe_difference(drive.tree(), state.tree)
        return None
    if step.kind == "install":
        drive.full(True)
        run = run_setup(step.installer, install_args())
        drive.full(False)
        if run.code == 0 or not any(FULL_DISK in line for line in run.log):
            return f"the probe did not stop at the free-space check after its settle (exit {run.code}): {last_line(run)}"
        got = drive.tree()
        if not (same(got, step.before) or same(got, step.after)):
            return ("settled into neither release: against the previous, " + describe_difference(got, step.before)
                    + " | against the new, " + describe_difference(got, step.after))
    else:
        if (drive.folder() / "uninstall.exe").exists():
            run, gone = run_uninstall(drive)
            if run.code != 0 or not gone:
                return f"the uninstall run again failed (exit {run.code}, folder gone: {gone}): {last_line(run)}"
        got = drive.tree()
        if not same(got, step.after):
            return "the uninstall did not leave nothing: " + describe_difference(got, step.after)
    run = run_setup(reinstall, install_args())
    if run.code != 0:
        return f"the run after the settle failed (exit {run.code}): {last_line(run)}"
    if not same(drive.tree(), final):
        return "the run after the settle left another folder: " + describe_difference(drive.tree(), final)
    return None


def replay(drive: Drive, steps, states_of=None, report=print):
    """Replays every crash state of every recorded step. Returns (states checked, failures)."""
    checked, failures = 0, []
    for step in steps:
        if states_of and step.name not in states_of:
            continue
        log = read_log(step.log)
        # After an install the same installer must install over whatever was left; after an
        # uninstall, the first full installer installs into the emptied folder again.
        if step.kind == "install":
            reinstall, final = step.installer, step.after
        else:
            reinstall, final = steps[0].installer, steps[0].after
        start = time.monotonic()
        count = 0
        for state in crash_states(log, step.before):
            failure = check_state(drive, step, state, reinstall, final)
            count += 1
            if failure:
                failures.append(f"{step.name}: {state.name()}: {failure}")
                report(f"FAIL {failures[-1]}")
        checked += count
        report(f"{step.name}: {len(log)} operations, {count} states checked in {time.monotonic() - start:.0f} s")
    return checked, failures
