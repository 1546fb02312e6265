"""Names as Windows sees them, through the real setup.exe under Wine: installers whose index
names the setup's own files, one file twice, paths Windows cannot hold as written or a short
name beside its long one are refused with the path in the log and change nothing; a long
install folder ending in a dot installs and upgrades like any other.

The installers with such indexes are written by hand (the pack tool refuses them)."""
import hashlib
import unittest
from pathlib import Path

from harness import SETUP, run_setup, windows_path
from payloads import append_payload, zstd_frame
from products import USER_DIR, forget_every_copy, make_product, pack_full, record_webview2, work_dir


def snapshot(folder: Path):
    """Every entry below folder with its bytes' digest (folders as "/")."""
    out = {}
    for p in sorted(folder.rglob("*")):
        rel = p.relative_to(folder).as_posix()
        out[rel] = "/" if p.is_dir() else hashlib.sha256(p.read_bytes()).hexdigest()
    return out


def hand_written(out: Path, files, version="1.1.0"):
    """A full installer whose index lists files ((path, bytes) pairs) exactly as given."""
    index = {"version": version, "files": [{"path": p, "size": len(b)} for p, b in files],
             "product": "ru.verrin.overlay"}
    return append_payload(SETUP, out, index, zstd_frame(b"".join(b for _, b in files)))


QOR = b"MZ not the product, but its name\n"

# Each: a name, the files of a release that Windows or the setup cannot keep apart, and a text
# that the refusal must name.
REFUSED = [
    ("journal", [("qor.exe", QOR), (".qor-transaction.json", b"[]")], '".qor-transaction.json"'),
    ("folder list", [("qor.exe", QOR), (".QOR-Folders.json", b"[]")], '".QOR-Folders.json"'),
    ("folder list's temporary", [("qor.exe", QOR), (".qor-folders.tmp", b"x")], '".qor-folders.tmp"'),
    ("marker", [("qor.exe", QOR), (".qor-committed", b"committed")], '".qor-committed"'),
    ("marker as a folder", [("qor.exe", QOR), (".Qor-Committed/a", b"x")], '".Qor-Committed/a"'),
    ("the same path twice", [("qor.exe", QOR), ("base/a.txt", b"1"), ("base/a.txt", b"2")],
     '"base/a.txt" and "base/a.txt" are one file on Windows'),
    ("letter case", [("qor.exe", QOR), ("base/a.txt", b"1"), ("Base/A.TXT", b"2")],
     '"base/a.txt" and "Base/A.TXT" are one file on Windows'),
    ("the volume's table", [("qor.exe", QOR), ("модели/σ.bin", b"1"), ("МОДЕЛИ/Σ.BIN", b"2")],
     '"модели/σ.bin" and "МОДЕЛИ/Σ.BIN" are one file on Windows'),
    ("file and folder", [("qor.exe", QOR), ("plugins", b"1"), ("Plugins/a.dll", b"2")],
     '"plugins" is a file where "Plugins/a.dll" needs a folder'),
    ("final dot", [("qor.exe", QOR), ("docs/dot.txt.", b"1")], "Windows drops a final dot or blank"),
    ("final blank", [("qor.exe", QOR), ("docs /a.txt", b"1")], "Windows drops a final dot or blank"),
    ("device", [("qor.exe", QOR), ("logs/aux.txt", b"1")], "the name is a Windows device name"),
    ("device with digits", [("qor.exe", QOR), ("COM1", b"1")], "the name is a Windows device name"),
    ("stream", [("qor.exe", QOR), ("qor.exe:zone", b"1")], '"qor.exe:zone"'),
    ("short name", [("qor.exe", QOR), ("docs/longfilename.txt", b"1"), ("docs/LONGFI~1.TXT", b"2")],
     '"docs/LONGFI~1.TXT" may open "docs/longfilename.txt"'),
]


class Names(unittest.TestCase):
    def setUp(self):
        forget_every_copy()
        record_webview2(True)

    def test_refused_indexes_change_nothing(self):
        d = work_dir("names-refused")
        folder = USER_DIR / "Names" / "QOR"
        v1 = pack_full(make_product(d / "v1", "1.0.0"), "1.0.0", d / "v1.exe", SETUP)
        run = run_setup(v1, ["/S", "/D=" + windows_path(folder)])
        self.assertEqual(run.code, 0, run.log)
        before = snapshot(folder)
        for name, files, text in REFUSED:
            with self.subTest(name):
                exe = hand_written(d / "refused.exe", files)
                run = run_setup(exe, ["/S", "/D=" + windows_path(folder)])
                self.assertEqual(run.code, 2, run)
                self.assertTrue(any(text in line for line in run.log), (text, run.log))
                self.assertEqual(snapshot(folder), before)

    def test_names_the_volume_keeps_apart_install_side_by_side(self):
        # Folded by a locale's lower-casing, never by the file system's table; Wine keeps them
        # apart too (README, "Wine in the tests").
        d = work_dir("names-apart")
        folder = USER_DIR / "Apart" / "QOR"
        files = [("qor.exe", QOR), ("a/ı.txt", b"dotless"), ("a/i.txt", b"dotted"), ("a/ς.txt", b"final"),
                 ("a/σ.txt", b"sigma"), ("a/µ.txt", b"micro"), ("a/μ.txt", b"mu")]
        run = run_setup(hand_written(d / "apart.exe", files), ["/S", "/D=" + windows_path(folder)])
        self.assertEqual(run.code, 0, run.log)
        for path, data in files:
            self.assertEqual((folder / path).read_bytes(), data, path)

    def test_a_volume_that_folds_more_than_the_key_keeps_the_new_file(self):
        # Georgian "ა" (U+10D0) got its capital "Ა" (U+1C90) after Unicode 5.1: the volume table
        # keeps them apart, Wine 8 folds them (README). Respelt by a release, the previous
        # spelling looks stale by the key, yet on this volume it opens the new file.
        d = work_dir("names-folds-more")
        folder = USER_DIR / "FoldsMore" / "QOR"
        v1 = hand_written(d / "v1.exe", [("qor.exe", QOR), ("docs/ა.txt", b"first")], version="1.0.0")
        v2 = hand_written(d / "v2.exe", [("qor.exe", QOR), ("docs/Ა.txt", b"second")], version="1.1.0")
        for exe in (v1, v2):
            run = run_setup(exe, ["/S", "/D=" + windows_path(folder)])
            self.assertEqual(run.code, 0, run.log)
        self.assertEqual([p.read_bytes() for p in (folder / "docs").iterdir()], [b"second"])
        self.assertTrue(any("kept: this volume opens" in line for line in run.log), run.log)

    def test_long_folder_ending_in_a_dot_is_the_folder_without_it(self):
        # Past 248 characters paths take the "\\?\" form, which keeps a final dot that the short
        # form drops: the folder is resolved once, as Windows reads it, before any path is built.
        d = work_dir("names-dot")
        parent = USER_DIR / "Dot"
        # About 200 characters in all, in two names (a Linux name holds at most 255 bytes).
        room = 200 - len(windows_path(parent)) - 3
        outer, inner = "ж" * (room // 2), "ж" * (room - room // 2)
        given = windows_path(parent) + "\\" + outer + "\\" + inner + "."
        v1 = pack_full(make_product(d / "v1", "1.0.0", extra={"model/" + "m" * 60 + "/deep.bin": b"deep"}), "1.0.0",
                       d / "v1.exe", SETUP)
        v2 = pack_full(make_product(d / "v2", "1.1.0", extra={"model/" + "m" * 60 + "/deep.bin": b"deeper"},
                                    drop=["base/old.txt"]), "1.1.0", d / "v2.exe", SETUP)
        run = run_setup(v1, ["/S", "/D=" + given])
        self.assertEqual(run.code, 0, run.log)
        folder = parent / outer / inner
        self.assertEqual([p.name for p in (parent / outer).iterdir()], [inner])
        self.assertEqual((folder / "model" / ("m" * 60) / "deep.bin").read_bytes(), b"deep")
        self.assertEqual((folder / "qor.exe").read_bytes(), (d / "v1" / "qor.exe").read_bytes())
        run = run_setup(v2, ["/S", "/D=" + given])
        self.assertEqual(run.code, 0, run.log)
        self.assertEqual((folder / "model" / ("m" * 60) / "deep.bin").read_bytes(), b"deeper")
        self.assertFalse((folder / "base" / "old.txt").exists())
        self.assertEqual([p.name for p in (parent / outer).iterdir()], [inner])


if __name__ == "__main__":
    unittest.main()
