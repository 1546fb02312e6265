"""Power loss at any moment of an install, an upgrade, a lean update or an uninstall leaves a
folder that the next run settles into exactly the previous or exactly the new release."""
import os
import subprocess
import unittest

from powerloss import Drive, make_releases, record, replay
from products import PACK, forget_every_copy, record_webview2, work_dir


class PowerLoss(unittest.TestCase):
    def test_every_crash_point_of_a_small_fixture(self):
        forget_every_copy()
        record_webview2(True)
        work = work_dir("fixture")
        steps = make_releases(work, extra_files=int(os.environ.get("QOR_POWERLOSS_EXTRA_FILES", "0")))
        # The lean update makes its model from a patch against the installed copy: the cuts fall
        # in the patched staging too.
        lean = next(step for step in steps if step.name == "lean")
        listing = subprocess.run([str(PACK), "inspect", str(lean.installer)], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        self.assertIn("  model/weights.bin  patch ", listing)
        drive = Drive("drive")
        try:
            record(drive, steps, work)
            for step in steps:
                self.assertTrue(step.log.stat().st_size > 0, f"nothing recorded for {step.name}")
            checked, failures = replay(drive, steps)
        finally:
            drive.close()
        print(f"\npower loss: {checked} states checked")
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
