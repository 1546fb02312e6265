#!/usr/bin/env python3
"""failed_tests.py BUILD_DIR [LINES]: after a CTest run with failures, prints each failed test's
name and the last LINES lines (60 by default) of its output, read from CTest's own record
(Testing/Temporary/LastTest.log), and where the whole output lies. With `ctest -j` a failure's
output sits among hundreds of other lines; this puts every failure together at the end of the
log that CI shows."""
import re
import sys
from pathlib import Path


def outputs(log: str):
    """Each test's name and output, as CTest recorded them."""
    found = {}
    for m in re.finditer(r"^\d+/\d+ Test: (.+?)\n.*?^Output:\n-+\n(.*?)^<end of output>$", log, re.S | re.M):
        found[m.group(1)] = m.group(2)
    return found


def main():
    build = Path(sys.argv[1])
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    temporary = build / "Testing" / "Temporary"
    failed_list = temporary / "LastTestsFailed.log"
    if not failed_list.exists():
        return 0
    failed = [line.split(":", 1)[1] for line in failed_list.read_text().splitlines() if ":" in line]
    log_path = temporary / "LastTest.log"
    recorded = outputs(log_path.read_text("utf-8", "replace")) if log_path.exists() else {}
    for name in failed:
        print(f"===== failed in {build}: {name} (whole output: {log_path})")
        text = recorded.get(name)
        if text is None:
            print("  (no output recorded)")
            continue
        tail = text.rstrip("\n").splitlines()[-lines:]
        print("\n".join(tail))
    return 0


if __name__ == "__main__":
    sys.exit(main())
