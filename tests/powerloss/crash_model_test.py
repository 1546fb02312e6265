"""The crash model on small hand-written logs: what a power cut keeps and what it loses."""
import base64
import unittest

from crash_model import Tree, crash_states


def w(file, offset, data):
    return {"op": "write", "file": file, "offset": offset, "data": base64.b64encode(data).decode()}


def states(log, initial=None):
    return list(crash_states(log, initial or Tree({}, set())))


def files_at(found, point, variant):
    return next(s.tree.files for s in found if s.point == point and s.variant == variant)


def disks(found):
    return [s.tree.files for s in found]


class CrashModel(unittest.TestCase):
    def test_data_written_after_the_last_flush_is_lost_in_both_variants(self):
        log = [{"op": "mkdir", "path": "/d"}, {"op": "create", "path": "/d/a.tmp", "file": 1}, w(1, 0, b"abc"),
               {"op": "flush", "file": 1, "datasync": False}, w(1, 3, b"def"),
               {"op": "rename", "from": "/d/a.tmp", "to": "/d/a"}]
        found = states(log)
        self.assertEqual(files_at(found, 6, "flushed"), {"d/a": b"abc"})
        self.assertEqual(files_at(found, 6, "zeros"), {"d/a": b"abc\0\0\0"})
        # Before the flush the file holds nothing that reached the disk; data never outruns a flush.
        self.assertIn({"d/a.tmp": b""}, disks(found))
        self.assertEqual(files_at(found, 3, "zeros"), {"d/a.tmp": b"\0\0\0"})
        self.assertFalse([d for d in disks(found) if b"def" in b"".join(d.values())])

    def test_an_unflushed_file_renamed_into_place_is_empty_or_zeros(self):
        log = [{"op": "create", "path": "/x.tmp", "file": 1}, w(1, 0, b"committed"),
               {"op": "rename", "from": "/x.tmp", "to": "/x"}]
        found = states(log)
        self.assertEqual(files_at(found, 3, "flushed"), {"x": b""})
        self.assertEqual(files_at(found, 3, "zeros"), {"x": bytes(9)})

    def test_rewritten_flushed_data_reads_as_zeros_where_it_was_overwritten(self):
        initial = Tree({"f": b"0123456789"}, set())
        log = [{"op": "meet", "path": "/f", "file": 7}, w(7, 2, b"ab"), {"op": "size", "file": 7, "size": 6}]
        found = states(log, initial)
        self.assertEqual(files_at(found, 0, "flushed"), {"f": b"0123456789"})
        self.assertEqual(files_at(found, 3, "zeros"), {"f": b"01\0\x0045"})
        self.assertEqual([s.variant for s in found], ["flushed", "zeros", "zeros"], "the flushed variant keeps the old content")

    def test_a_folder_rename_moves_everything_below_it(self):
        log = [{"op": "mkdir", "path": "/n"}, {"op": "mkdir", "path": "/n/m"},
               {"op": "create", "path": "/n/m/a", "file": 1}, w(1, 0, b"a"), {"op": "flush", "file": 1, "datasync": True},
               {"op": "rename", "from": "/n/m", "to": "/m"}]
        last = states(log)[-1].tree
        self.assertEqual(last.files, {"m/a": b"a"})
        self.assertEqual(last.folders, {"n", "m"})

    def test_a_run_of_writes_is_one_zeros_state_and_duplicates_are_dropped(self):
        log = [{"op": "create", "path": "/a", "file": 1}, w(1, 0, b"x" * 4), w(1, 4, b"y" * 4), w(1, 8, b"z" * 4),
               {"op": "flush", "file": 1, "datasync": False}]
        found = states(log)
        self.assertEqual([(s.point, s.variant) for s in found],
                         [(0, "flushed"), (1, "flushed"), (4, "zeros"), (5, "flushed")])

    def test_torn_journal_states_follow_its_rename(self):
        log = [{"op": "mkdir", "path": "/n"}, {"op": "create", "path": "/n/.qor-transaction.tmp", "file": 1},
               w(1, 0, b'["a"]'), {"op": "flush", "file": 1, "datasync": False},
               {"op": "rename", "from": "/n/.qor-transaction.tmp", "to": "/n/.qor-transaction.json"}]
        torn = {s.variant: s.tree.files["n/.qor-transaction.json"] for s in states(log) if s.variant.startswith("torn:")}
        name = "torn:.qor-transaction.json:"
        self.assertEqual(torn, {name + "empty": b"", name + "zeros": bytes(5), name + "cut": b'["'})


if __name__ == "__main__":
    unittest.main()
