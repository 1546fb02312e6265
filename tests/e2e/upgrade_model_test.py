"""The upgrade model under CTest: a fixed list of seeded sequences (release_model.py), each
installed, upgraded step by step and uninstalled with the real setup.exe under Wine
(upgrade_model.py). A failing sequence is shrunk, within a bound, and its reproduction printed;
scripts/upgrade-model.sh runs as many more sequences as asked."""
import sys
import unittest

import upgrade_model
from products import record_webview2

# (seed, releases): chosen so that together they reach every part of the model (letter case of
# files and folders, Cyrillic, file to folder and back, long paths, hundreds of files, empty
# files, float sections, read-only and hidden marks) and full and lean steps, lean ones with
# patches.
CASES = [(1, 4), (2, 4), (3, 3), (4, 3), (5, 4), (6, 3)]
# Shrinking re-runs a sequence many times: one failure gets this many seconds, the rest only
# their seed and first failure (upgrade-model.sh shrinks each).
SHRINK_SECONDS = 240


class UpgradeModel(unittest.TestCase):
    def test_sequences(self):
        upgrade_model.check_marks_work()
        record_webview2(True)
        runner = upgrade_model.Runner(out=sys.stderr)
        shrink = SHRINK_SECONDS
        for seed, steps in CASES:
            with self.subTest(seed=seed, steps=steps):
                failure = upgrade_model.check_sequence(runner, seed, steps, shrink)
                if failure is not None:
                    shrink = 0
                    self.fail(f"seed {seed}, {steps} releases: {failure.text()}")
        # pack lean patches the generator's edits: some lean steps must have carried patches.
        print(f"{runner.patched} patched files installed", file=sys.stderr)
        self.assertGreater(runner.patched, 0)


if __name__ == "__main__":
    unittest.main()
