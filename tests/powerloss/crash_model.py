"""The disks a power cut could leave, built from a recorder log (see README.md for the model).

Metadata (create, mkdir, rmdir, rename, unlink, mode, xattr) persists as a prefix of the log, in
order. A file's data persists only up to its last flush before the crash point; what was
written since is lost, in two variants:
- "flushed": the file holds exactly its content at its last flush (empty if never flushed);
- "zeros": the file has the size recorded at the crash point, and every byte written since its
  last flush (and every byte beyond its flushed end) reads as zero.
A run of writes to one file is collapsed into its last crash point for the "zeros" variant: the
states inside the run differ only in how many zeros the file ends with.
"""
import base64
import hashlib
import itertools
import json
from dataclasses import dataclass, field

# Names a file's content on disk: a new number at every flush that changes it.
_contents = itertools.count(1)


@dataclass
class FileData:
    current: bytearray
    flushed: bytes
    dirty: list = field(default_factory=list)  # (start, end) written since the last flush
    content: int = field(default_factory=lambda: next(_contents))  # what is on disk

    def flush(self):
        if bytes(self.current) != self.flushed:
            self.flushed = bytes(self.current)
            self.content = next(_contents)
        self.dirty = []

    def lost_as_zeros(self) -> bytes:
        size = len(self.current)
        out = bytearray(self.flushed[:size].ljust(size, b"\0"))
        for start, end in self.dirty:
            end = min(end, size)
            if start < end:
                out[start:end] = bytes(end - start)
        return bytes(out)


@dataclass
class Tree:
    """A folder tree: files (relative path -> bytes), folders, and each entry's mode/xattrs."""
    files: dict
    folders: set
    modes: dict = field(default_factory=dict)
    xattrs: dict = field(default_factory=dict)  # path -> {name: value}

    def digest(self) -> str:
        h = hashlib.sha256()
        for p in sorted(self.folders):
            h.update(b"D" + p.encode() + b"\0")
        for p in sorted(self.files):
            h.update(b"F" + p.encode() + b"\0" + hashlib.sha256(self.files[p]).digest())
        return h.hexdigest()


@dataclass
class CrashState:
    point: int  # how many operations of the log persisted (as metadata)
    variant: str  # "flushed", "zeros", or "torn:<how>" for a damaged journal or marker
    tree: Tree
    after: str  # the last operation that persisted, for messages

    def name(self):
        return f"point {self.point} ({self.variant}) after {self.after}"


def read_log(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def _rel(path):
    return path.lstrip("/")


class Model:
    def __init__(self, initial: Tree):
        self.entries = {}  # relative path -> "dir" or a file number
        self.data = {}  # file number -> FileData
        self.modes = {}  # path of a folder, or ("f", number) of a file -> mode
        self.xattrs = {}
        fake = -1
        for p in initial.folders:
            self.entries[p] = "dir"
        for p, content in initial.files.items():
            self.entries[p] = fake
            self.data[fake] = FileData(bytearray(content), bytes(content))
            fake -= 1

    def _key(self, path):
        e = self.entries.get(path)
        return ("f", e) if isinstance(e, int) else path

    def apply(self, op):
        kind = op["op"]
        if kind == "mkdir":
            self.entries[_rel(op["path"])] = "dir"
        elif kind == "rmdir":
            self.entries.pop(_rel(op["path"]), None)
        elif kind == "create":
            n = op["file"]
            self.entries[_rel(op["path"])] = n
            self.data[n] = FileData(bytearray(), b"")
        elif kind == "meet":
            # A file that was there before the recording, first written through a handle.
            e = self.entries.get(_rel(op["path"]))
            if isinstance(e, int) and e != op["file"]:
                self.data[op["file"]] = self.data.pop(e)
                self.entries[_rel(op["path"])] = op["file"]
        elif kind == "unlink":
            self.entries.pop(_rel(op["path"]), None)
        elif kind == "rename":
            src, dst = _rel(op["from"]), _rel(op["to"])
            moved = {p: e for p, e in self.entries.items() if p == src or p.startswith(src + "/")}
            for p in moved:
                del self.entries[p]
            for p, e in moved.items():
                q = dst + p[len(src):]
                self.entries[q] = e
                if p in self.modes:
                    self.modes[q] = self.modes.pop(p)
                if p in self.xattrs:
                    self.xattrs[q] = self.xattrs.pop(p)
        elif kind == "write":
            d = self.data[op["file"]]
            payload = base64.b64decode(op["data"])
            off = op["offset"]
            if len(d.current) < off + len(payload):
                d.current.extend(bytes(off + len(payload) - len(d.current)))
            d.current[off:off + len(payload)] = payload
            d.dirty.append((off, off + len(payload)))
        elif kind == "size":
            d = self.data[op["file"]]
            size = op["size"]
            if size < len(d.current):
                del d.current[size:]
            else:
                d.dirty.append((len(d.current), size))
                d.current.extend(bytes(size - len(d.current)))
        elif kind == "flush":
            self.data[op["file"]].flush()
        elif kind == "mode":
            self.modes[self._key(_rel(op["path"]))] = op["mode"]
        elif kind == "xattr":
            attrs = self.xattrs.setdefault(self._key(_rel(op["path"])), {})
            if op["value"] is None:
                attrs.pop(op["name"], None)
            else:
                attrs[op["name"]] = base64.b64decode(op["value"])
        # flushdir: metadata persists in order anyway, so a folder's flush changes nothing here.

    def key(self, variant):
        parts = []
        for p in sorted(self.entries):
            e = self.entries[p]
            if e == "dir":
                parts.append((p,))
                continue
            d = self.data[e]
            if variant == "zeros" and (d.dirty or len(d.current) != len(d.flushed)):
                parts.append((p, d.content, len(d.current), tuple(d.dirty)))
            else:
                parts.append((p, d.content))
        return tuple(parts)

    def tree(self, variant) -> Tree:
        files, folders, modes, xattrs = {}, set(), {}, {}
        for p, e in self.entries.items():
            if e == "dir":
                folders.add(p)
                key = p
            else:
                d = self.data[e]
                files[p] = d.lost_as_zeros() if variant == "zeros" else d.flushed
                key = ("f", e)
            if key in self.modes:
                modes[p] = self.modes[key]
            if self.xattrs.get(key):
                xattrs[p] = dict(self.xattrs[key])
        return Tree(files, folders, modes, xattrs)


# The transaction's small files: once the journal or the marker is in place, a torn write of it
# (or of the folder list that the journal's undo reads) must be refused by the settle.
JOURNAL, MARKER, FOLDERS = ".qor-transaction.json", ".qor-committed", ".qor-folders.json"
TORN_TARGETS = {JOURNAL: (JOURNAL, FOLDERS), MARKER: (MARKER,)}


def torn_variants(content: bytes):
    yield "empty", b""
    yield "zeros", bytes(len(content))
    if len(content) > 1:
        yield "cut", content[:len(content) // 2]


def crash_states(log, initial: Tree, torn=True):
    """Every distinct disk a power cut during the logged run could leave, in log order."""
    model = Model(initial)
    seen = set()

    def emit(point, variant, after):
        key = model.key(variant)
        if key in seen:
            return None
        seen.add(key)
        return CrashState(point, variant, model.tree(variant), after)

    state = emit(0, "flushed", "nothing")
    if state:
        yield state
    for k, op in enumerate(log):
        model.apply(op)
        after = json.dumps({key: v for key, v in op.items() if key != "data"})
        state = emit(k + 1, "flushed", after)
        if state:
            yield state
        nxt = log[k + 1] if k + 1 < len(log) else None
        in_run = nxt is not None and nxt["op"] == "write" and op["op"] == "write" and nxt["file"] == op["file"]
        if not in_run:
            state = emit(k + 1, "zeros", after)
            if state:
                yield state
        renamed = op["to"].rsplit("/", 1)[-1] if op["op"] == "rename" else None
        if torn and renamed in TORN_TARGETS:
            tree = model.tree("flushed")
            staging = _rel(op["to"]).rsplit("/", 1)[0]
            for name in TORN_TARGETS[renamed]:
                target = staging + "/" + name
                if target not in tree.files:
                    continue
                for how, content in torn_variants(tree.files[target]):
                    damaged = Tree(dict(tree.files), set(tree.folders), dict(tree.modes), dict(tree.xattrs))
                    damaged.files[target] = content
                    yield CrashState(k + 1, f"torn:{name}:{how}", damaged, after)
