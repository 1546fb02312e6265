"""Command line of the power-loss replay (scripts/powerloss.sh sets up its prefix)."""
import argparse
import sys

from powerloss import Drive, make_releases, record, replay
from products import forget_every_copy, record_webview2, work_dir


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--extra-files", type=int, default=0, help="small files added to every release")
    parser.add_argument("--only", default="", help="replay only these steps (fresh,upgrade,lean,uninstall)")
    args = parser.parse_args()
    forget_every_copy()
    record_webview2(True)
    work = work_dir("fixture")
    steps = make_releases(work, extra_files=args.extra_files)
    drive = Drive("drive")
    try:
        record(drive, steps, work)
        only = set(filter(None, args.only.split(",")))
        checked, failures = replay(drive, steps, states_of=only or None)
    finally:
        drive.close()
    print(f"{checked} states checked, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
