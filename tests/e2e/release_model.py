"""Seeded product releases for the upgrade model test (standard library only).

A release is a map from "/"-separated relative path to bytes, plus the marks (read-only,
hidden) that a user or the product leaves on some of its files once it is installed. A
sequence is r1..rn of one family: the same seed always gives the same releases, install
folder, switches and full/lean choice of each step.

What the family holds, each part switched on or off per sequence so that different seeds
stress different things: names that change only in letter case between releases (of a file,
and of a folder), Latin and Cyrillic; a file that becomes a folder and back; nested folders;
paths near and beyond 260 characters with the install folder counted in; hundreds of files in
one folder; empty files; files with a float section; files dropped, added, changed (new bytes,
or the last bytes with a few bytes changed, inserted or removed, as a rebuilt file differs from
its last release: the lean updates carry those as patches) and kept.

Within one release the rules of a Windows folder hold: no two paths equal ignoring letter
case, no file that is (ignoring case) a folder of another path, one spelling per folder, no
reserved name at the top, no name that Windows cannot hold. `problems` checks them. Letter case
is the volume's: `fold` upper-cases with the $UpCase table that Debian's mkntfs writes on a new
NTFS volume, read back at the first use (never with the setup's own rule).

Some steps are hostile (`Step.hostile`): before the step, an installer of its release plus one
name that a Windows folder cannot hold apart from another or that the setup keeps for itself
(`hostile_files`) must be refused and change nothing.
"""
import functools
import hashlib
import os
import random
import re
import struct
import subprocess
import tempfile
from dataclasses import dataclass, field, replace

PRODUCT_EXE = "qor.exe"
# Names the setup keeps for itself at the top of the install folder, or that make it refuse
# the folder (another program's marker).
RESERVED_TOP = {"uninstall.exe", "~setup-new", "~setup-old", "qor-dev.exe", ".qor-transaction.json",
                ".qor-transaction.tmp", ".qor-folders.json", ".qor-folders.tmp", ".qor-committed",
                ".qor-committed.tmp"}
FLOAT_PATTERN, FLOAT_OFFSET = "weights/*.bin", 64
DEVICE_NAMES = {"con", "prn", "aux", "nul", "conin$", "conout$"} | {f"{p}{d}" for p in ("com", "lpt")
                                                                    for d in list(range(10)) + ["¹", "²", "³"]}
READONLY, HIDDEN = "readonly", "hidden"
# What Windows makes up for a long name: up to six characters, "~", a number, a short extension.
SHORT_NAME = re.compile(r"[^~. ]{1,6}~[1-9][0-9]{0,5}(\.[^. ]{1,3})?", re.IGNORECASE)

LATIN = "abcdefghijklmnopqrstuvwxyz"
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщъыьэюяё"
NAME_EXTRA = "0123456789-_ ()+=,;!'"


@dataclass
class Release:
    version: str
    files: dict  # relative path -> bytes
    marks: dict = field(default_factory=dict)  # relative path -> frozenset of READONLY/HIDDEN, set once installed
    floats: bool = False  # packed with FLOAT_PATTERN=FLOAT_OFFSET


@dataclass
class Step:
    kind: str  # "full" or "lean"; the first step is always a full install
    args: tuple  # switches besides /S and /D=
    dir_switch: bool  # passes /D= with the install folder
    hostile: str = None  # a class of HOSTILE: before the step, a refused installer of that class


@dataclass
class Sequence:
    seed: int
    folder: str  # the install folder as Windows names it
    default_folder: bool  # folder is the default one (then the first step may leave out /D=)
    releases: list
    steps: list  # one Step per release

    def with_releases(self, releases, steps):
        steps = list(steps)
        if steps and steps[0].kind != "full":
            steps[0] = replace(steps[0], kind="full")
        return replace(self, releases=list(releases), steps=steps)


@functools.lru_cache(maxsize=1)
def upcase_table():
    """The 65536 code units of the $UpCase file that mkntfs writes into a new NTFS volume."""
    with tempfile.TemporaryDirectory() as d:
        image, table = os.path.join(d, "volume.img"), os.path.join(d, "upcase.bin")
        env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkntfs", "-F", "-f", "-q", image], check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(table, "wb") as out:
            subprocess.run(["ntfscat", "-f", image, "$UpCase"], check=True, env=env, stdout=out)
        with open(table, "rb") as f:
            data = f.read()
    assert len(data) == 131072, len(data)
    return struct.unpack("<65536H", data)


def fold_name(part: str) -> str:
    """One name as an NTFS folder compares it: final dots and blanks dropped (the Win32 rule),
    each UTF-16 unit upper-cased by the volume's table."""
    if part not in (".", ".."):
        part = part.rstrip(". ")
    table = upcase_table()
    units = struct.unpack(f"<{len(part.encode('utf-16-le')) // 2}H", part.encode("utf-16-le"))
    return struct.pack(f"<{len(units)}H", *(table[u] for u in units)).decode("utf-16-le", "surrogatepass")


def fold(text: str) -> str:
    """Windows' view of a path: every name folded as one NTFS folder compares it."""
    return "/".join(fold_name(part) for part in text.split("/"))


def table_pairs():
    """(lower, upper) letters that the volume's table folds and a name can hold, in code order."""
    table = upcase_table()
    return [(chr(u), chr(table[u])) for u in range(0x80, 0x10000)
            if table[u] != u and not 0xD800 <= u < 0xE000 and not 0xD800 <= table[u] < 0xE000]


def name_problem(part: str):
    if not part or part in (".", ".."):
        return "an empty, . or .. part"
    if any(c in '<>:"|?*\\/' or ord(c) < 0x20 for c in part):
        return "a character Windows refuses"
    if part[-1] in ". ":
        return "a final dot or blank"
    if part.split(".")[0].rstrip(" ").lower() in DEVICE_NAMES:
        return "a device name"
    if len(part.encode("utf-8")) > 255:
        return "a part longer than a Linux name may be"
    if SHORT_NAME.fullmatch(part):
        return "shaped like a short 8.3 name, which may open another file"
    return None


def problems(release: Release):
    """Why release cannot be one product folder on Windows (empty list: it can)."""
    out = []
    if PRODUCT_EXE not in release.files:
        out.append("no qor.exe")
    seen, spelling = {}, {}
    paths = sorted(release.files)
    for path in paths:
        parts = path.split("/")
        for part in parts:
            if (why := name_problem(part)) is not None:
                out.append(f"{path}: {why}")
        if fold(parts[0]) in {fold(n) for n in RESERVED_TOP} or (fold(parts[0]) == fold(PRODUCT_EXE)
                                                                 and path != PRODUCT_EXE):
            out.append(f"{path}: a reserved name at the top")
        if (other := seen.setdefault(fold(path), path)) != path:
            out.append(f"{other} and {path} are one file on Windows")
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if (other := spelling.setdefault(fold(folder), folder)) != folder:
                out.append(f"folder spelt {other} and {folder}")
    folders = set(spelling)
    for path in paths:
        if fold(path) in folders:
            out.append(f"{path} is a file and a folder")
    for mark_path in release.marks:
        if mark_path not in release.files:
            out.append(f"mark on {mark_path}, which is not in the release")
    if release.floats:
        for path, data in release.files.items():
            if floats_match(path) and len(data) < FLOAT_OFFSET:
                out.append(f"{path}: shorter than its float section's start")
    return out


def floats_match(path: str) -> bool:
    parts = path.split("/")
    return len(parts) == 2 and parts[0] == "weights" and parts[1].endswith(".bin")


# --- the family of one sequence -------------------------------------------------------------

@dataclass
class Family:
    """Files that belong together: each shape is one way of having them (a tuple of paths),
    the same position in two shapes is the same file under another name (same or other bytes)."""
    name: str
    shapes: list
    present: float = 0.7  # chance of being there in r1
    churn: float = 0.35  # chance that something changes from one release to the next
    size: tuple = (0, 3000)
    empty: float = 0.05  # chance that a variant is an empty file
    big: float = 0.0  # chance that a variant is large (over one float piece of 1 MiB)


def random_name(rng: random.Random, length: int, alphabet: str) -> str:
    """A name of exactly length characters that Windows can hold."""
    ends = [c for c in alphabet if c not in " ."]
    chars = [rng.choice(alphabet) for _ in range(length)]
    chars[0], chars[-1] = rng.choice(ends), rng.choice(ends)
    if rng.random() < 0.5:
        chars[0] = chars[0].upper()
    name = "".join(chars)
    return name if name_problem(name) is None else random_name(rng, length, alphabet)


def long_path(rng: random.Random, head: str, total: int, folder: str, alphabet: str) -> str:
    """A path under head whose full Windows path in folder is exactly total characters long
    (parts of at most 100 characters, so their UTF-8 stays within a Linux name)."""
    room = total - len(folder) - 1 - len(head) - 1
    parts = []
    while room > 0:
        if room <= 104:
            name = random_name(rng, max(room - 4, 1), alphabet) if room > 4 else ""
            parts.append((name + ".txt")[-room:] if room > 4 else "f" * room)
            break
        take = rng.randint(40, 100)
        take = min(take, room - 6)  # leave room for "/" and a file name
        parts.append(random_name(rng, take, alphabet))
        room -= take + 1
    path = "/".join([head, *parts])
    assert len(folder) + 1 + len(path) == total, (folder, path, total)
    return path


def families(rng: random.Random, parts: set, folder: str) -> list:
    fams = [Family("version", [("version.txt",)], present=1.0, churn=1.0, size=(10, 40), empty=0.0)]
    if "case" in parts:
        fams.append(Family("case-folder", [("Models/a.bin",), ("models/a.bin",), ("MODELS/a.bin", "MODELS/b.bin"),
                                           ("models/A.bin",)], present=0.9, churn=0.7))
        fams.append(Family("case-file", [("base/README.txt",), ("base/readme.txt",), ("base/ReadMe.txt",)],
                           present=0.9, churn=0.7))
        fams.append(Family("case-base", [("base/notes.txt",)], present=0.6))
    if "cyrillic" in parts:
        fams.append(Family("cyrillic-case", [("Данные/Файл.txt",), ("данные/файл.txt",), ("ДАННЫЕ/Файл.txt",)],
                           present=0.9, churn=0.7))
        fams.append(Family("cyrillic", [("Справка/Описание продукта.txt", "Справка/ёлка й.txt")], present=0.8))
    if "file-folder" in parts:
        fams.append(Family("file-folder", [("plugins",), ("plugins/a.dll",), ("plugins/a.dll", "plugins/sub/b.dll")],
                           present=0.9, churn=0.8))
        fams.append(Family("folder-file", [("addons/x/y.txt",), ("addons/x",)], present=0.8, churn=0.6))
    if "nested" in parts:
        depth = rng.randint(4, 12)
        deep = "/".join(random_name(rng, rng.randint(1, 8), LATIN) for _ in range(depth))
        fams.append(Family("nested", [(f"deep/{deep}/leaf.txt", f"deep/{deep}/other.bin", "deep/top.txt")]))
        fams.append(Family("nested-2", [(f"deep/{deep}/more/x.txt",)], present=0.5))
    if "long" in parts:
        for i, total in enumerate((250, 259, 260, 261, rng.randint(262, 330))):
            alphabet = CYRILLIC if rng.random() < 0.4 else LATIN + "0123456789"
            fams.append(Family(f"long-{total}", [(long_path(rng, f"long/{i}", total, folder, alphabet),)],
                               present=0.7, size=(1, 200)))
    if "many" in parts:
        count = rng.randint(150, 400)
        for i in range(count):
            fams.append(Family(f"many-{i}", [(f"many/item{i:03d}.dat",)], present=0.9, churn=0.15, size=(0, 200),
                               empty=0.1))
    if "table-case" in parts:
        # Letters of any script that the volume's table folds, respelt between releases.
        pairs = rng.sample(table_pairs(), 6)
        lower = "".join(a for a, _ in pairs[:3]) + "x"
        upper = "".join(b for _, b in pairs[:3]) + "X"
        name = "".join(a for a, _ in pairs[3:])
        fams.append(Family("table-case", [(f"table/{lower}/{name}.txt",), (f"table/{upper}/{name}.txt",),
                                          (f"table/{lower}/{name.upper() if name.isascii() else fold_name(name)}.txt",)],
                           present=0.9, churn=0.8))
    if "empty" in parts:
        fams.append(Family("empty", [("empty.txt",), ("empty/sub/zero.dat",)], empty=1.0))
    if "floats" in parts:
        for i in range(rng.randint(1, 3)):
            fams.append(Family(f"weights-{i}", [(f"weights/w{i}.bin",)], size=(FLOAT_OFFSET, 6000), empty=0.0,
                               big=0.15))
    # Files of no particular kind: added, dropped, changed and kept at random.
    for i in range(rng.randint(3, 12)):
        alphabet = LATIN + NAME_EXTRA + (CYRILLIC if "cyrillic" in parts else "")
        folder_part = random_name(rng, rng.randint(1, 10), alphabet)
        name = random_name(rng, rng.randint(1, 16), alphabet) + rng.choice((".txt", ".dll", ".dat", ""))
        fams.append(Family(f"misc-{i}", [(f"misc{i}/{folder_part}/{name}",) if rng.random() < 0.6
                                         else (f"misc{i}-{name}",)], present=0.6, churn=0.4))
    return fams


def edit(data: bytes, rng: random.Random) -> bytes:
    """data with one to four runs of a few bytes changed, inserted or removed; never data itself."""
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        at, length = rng.randint(0, len(out)), rng.randint(1, 8)
        how = rng.randrange(3)
        if how == 0:
            out[at:at + length] = rng.randbytes(len(out[at:at + length]))
        elif how == 1:
            out[at:at] = rng.randbytes(length)
        else:
            del out[at:at + length]
    if out == data:
        out.append(rng.randrange(256))
    return bytes(out)


def content(seed: int, fam: Family, position: int, variant: int) -> bytes:
    """The bytes of one file: the same family, position and variant give the same bytes, so a
    file renamed in letter case may keep its bytes. A later variant is often an edit of the one
    before it."""
    key = hashlib.sha256(f"{seed}/{fam.name}/{position}/{variant}".encode()).digest()
    rng = random.Random(key)
    if variant > 0 and fam.empty < 1.0 and rng.random() < 0.6:
        data = edit(content(seed, fam, position, variant - 1), rng)
        return data.ljust(fam.size[0], b"+")  # a float section's start stays inside the file
    roll = rng.random()
    if roll < fam.empty:
        return b""
    if roll < fam.empty + fam.big:
        return rng.randbytes(rng.randint(1 << 20, (1 << 20) + 300000))
    size = rng.randint(*fam.size)
    if rng.random() < 0.5:
        return rng.randbytes(size)
    text = f"{fam.name} {position} {variant}\n".encode()
    return (text * (size // len(text) + 1))[:size]


PARTS = ("case", "cyrillic", "file-folder", "nested", "long", "many", "empty", "floats", "readonly", "hidden",
         "table-case", "hostile")

# Names a Windows folder cannot hold apart from another, cannot hold as written, or that the
# setup keeps for itself: an installer holding one is refused and changes nothing.
HOSTILE = ("own-name", "duplicate", "table-twin", "final-dot", "final-blank", "device", "short-name",
           "file-and-folder")


def hostile_files(release: Release, kind: str, seed: int):
    """The files of release, as (path, bytes) pairs in index order, with one name of kind."""
    rng = random.Random(f"{seed}/{release.version}/{kind}")
    files = sorted(release.files.items())
    others = [p for p, _ in files if p != PRODUCT_EXE] or [PRODUCT_EXE]
    target = rng.choice(others)
    if kind == "own-name":
        name = rng.choice(sorted(RESERVED_TOP - {"qor-dev.exe"}))
        name = "".join(c.upper() if rng.random() < 0.5 else c for c in name)
        return files + [(name + rng.choice(("", "/inside.txt")), b"the setup's own name")]
    if kind == "duplicate":
        return files + [(target, b"the same path again")]
    if kind == "table-twin":
        table = upcase_table()
        twin = "".join(chr(table[ord(c)]) if ord(c) < 0x10000 and rng.random() < 0.7 else c for c in target)
        if twin == target:
            twin = "".join(chr(table[ord(c)]) if ord(c) < 0x10000 else c for c in target)
        if twin == target:
            target, twin = PRODUCT_EXE, fold(PRODUCT_EXE)
        return files + [(twin, b"one file on Windows")]
    if kind in ("final-dot", "final-blank"):
        # The rename: a file respelt with what the Win32 rules drop.
        return [(p + ("." if kind == "final-dot" else " ") if p == target else p, b) for p, b in files]
    if kind == "device":
        return files + [("logs/" + rng.choice(("CON", "aux.txt", "Com1", "nul .txt", "LPT9.log", "PRN")), b"device")]
    if kind == "short-name":
        folder = target.rsplit("/", 1)[0] + "/" if "/" in target else ""
        return files + [(folder + "longfilename.txt", b"long"), (folder + "LONGFI~1.TXT", b"alias")]
    if kind == "file-and-folder":
        return files + [(target + "/inside.txt", b"a file where a folder is needed")]
    raise ValueError(kind)


def generate(seed: int, count: int, product_exe: bytes, user: str) -> Sequence:
    """r1..r{count} for seed. product_exe is qor.exe's bytes (the product double); user is the
    prefix's user name, which the default install folder holds."""
    rng = random.Random(seed)
    parts = {p for p in PARTS if rng.random() < 0.55}
    folder, default = rng.choice([
        (f"C:\\users\\{user}\\AppData\\Local\\QOR", True),
        ("C:\\Q", False),
        (f"C:\\users\\{user}\\Мои программы\\QOR Overlay", False),
    ])
    fams = families(rng, parts, folder)
    state = {}  # family name -> (shape index, [variant per position]) or None
    releases, steps = [], []
    for k in range(count):
        for fam in fams:
            now = state.get(fam.name)
            if k == 0:
                now = (rng.randrange(len(fam.shapes)), None) if rng.random() < fam.present else None
            elif rng.random() < fam.churn:
                roll = rng.random()
                if now is None:
                    now = (rng.randrange(len(fam.shapes)), None)
                elif roll < 0.3:
                    now = None
                elif roll < 0.6 and len(fam.shapes) > 1:
                    # Another shape: the files at the same positions may keep their bytes.
                    variants = [v if rng.random() < 0.5 else v + 1 for v in now[1]]
                    now = (rng.choice([i for i in range(len(fam.shapes)) if i != now[0]]), variants)
                else:
                    now = (now[0], [v + 1 if rng.random() < 0.7 else v for v in now[1]])
            if now is not None:
                shape = fam.shapes[now[0]]
                variants = list(now[1] or [])
                variants += [rng.randrange(3) for _ in range(len(shape) - len(variants))]
                now = (now[0], variants)
            state[fam.name] = now
        files = {PRODUCT_EXE: product_exe}
        for fam in fams:
            if (now := state[fam.name]) is not None:
                for position, path in enumerate(fam.shapes[now[0]]):
                    files[path] = content(seed, fam, position, now[1][position])
        release = Release(f"1.{k + 1}.{seed % 1000}", files, floats="floats" in parts)
        release.marks = choose_marks(rng, files, parts)
        releases.append(release)
        steps.append(Step(kind="full" if k == 0 or rng.random() < 0.5 else "lean",
                          args=("/S",) + (("/NS",) if rng.random() < 0.3 else ())
                          + (("/UPDATE",) if k > 0 and rng.random() < 0.5 else ()),
                          dir_switch=not default or rng.random() < 0.3,
                          hostile=rng.choice(HOSTILE) if "hostile" in parts and k > 0 and rng.random() < 0.6
                          else None))
    seq = Sequence(seed, folder, default, releases, steps)
    for release in seq.releases:
        assert not problems(release), problems(release)
    return seq


def choose_marks(rng: random.Random, files: dict, parts: set) -> dict:
    marks = {}
    paths = sorted(files)
    for mark in (READONLY, HIDDEN):
        if mark in parts:
            for path in rng.sample(paths, min(len(paths), rng.randint(1, 3))):
                marks[path] = marks.get(path, frozenset()) | {mark}
    return marks


def listing(seq: Sequence, product_exe: bytes = None, limit: int = None) -> str:
    """The sequence as a reader wants it: releases with paths, sizes and marks, and each step;
    with limit, at most that many paths of each release."""
    lines = [f"seed {seq.seed}, install folder {seq.folder}" + (" (the default)" if seq.default_folder else "")]
    previous = None
    for k, (release, step) in enumerate(zip(seq.releases, seq.steps)):
        how = "full installer" if step.kind == "full" else "lean update"
        if step.kind == "lean" and previous is not None:
            kept = [p for p, d in release.files.items() if previous.files.get(p) == d]
            how += f" ({len(release.files) - len(kept)} carried, {len(kept)} kept)"
        switches = " ".join(step.args + (("/D=" + seq.folder,) if step.dir_switch else ()))
        lines.append(f"r{k + 1} {release.version}: {how}, {switches}" + (", floats" if release.floats else ""))
        shown = sorted(release.files)[:limit]
        if limit is not None and len(release.files) > limit:
            lines.append(f"    ({len(release.files) - limit} more paths not shown)")
        for path in shown:
            data = release.files[path]
            note = []
            if previous is not None:
                was = [p for p in previous.files if fold(p) == fold(path) and p != path]
                if was:
                    same = "same" if previous.files[was[0]] == data else "other"
                    note.append(f"was {was[0]!r}, {same} bytes")
                elif path not in previous.files:
                    note.append("new")
                elif previous.files[path] != data:
                    note.append("changed")
            if product_exe is not None and path == PRODUCT_EXE and data == product_exe:
                note.append("the product double")
            lines.append(f"    {path!r:60} {len(data):8}" + (f"  ({', '.join(note)})" if note else ""))
        if previous is not None:
            folded = {fold(p) for p in release.files}
            for path in sorted(set(previous.files) - set(release.files)):
                if fold(path) not in folded:
                    lines.append(f"    {path!r:60}  dropped")
        for path, marks in sorted(release.marks.items()):
            lines.append(f"    then marked {'+'.join(sorted(marks))}: {path!r}")
        previous = release
    return "\n".join(lines)
