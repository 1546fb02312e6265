"""Runs the pack tool natively or, for pack.exe, under Wine with Windows paths; and the tally of
failed checks that the check scripts share."""

import subprocess
import sys

# Each line reaches CTest as it is printed: a check cut short by a time-out still shows it.
sys.stdout.reconfigure(line_buffering=True)


class Pack:
    def __init__(self, program, wine_run=None):
        self.program = program
        self.wine_run = wine_run

    def path(self, p):
        # Wine maps the Unix root to drive Z:.
        return "Z:" + str(p).replace("/", "\\") if self.wine_run else str(p)

    def __call__(self, *args):
        command = [self.program, *args]
        if self.wine_run:
            command = [self.wine_run, *command]
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


failures = []


def check(condition, what):
    """Records what when condition is false, printing it at once (a run cut short by an exception
    or a time-out still shows what failed before); gives condition back."""
    if not condition:
        failures.append(what)
        print("FAIL", what, flush=True)
    return condition


def report(title) -> int:
    """Prints the failures once more, together, and the verdict; the exit code of the check
    script."""
    for f in failures:
        print("FAIL", f)
    print(f"{title}:", f"failed ({len(failures)})" if failures else "passed", flush=True)
    return 1 if failures else 0
