#!/usr/bin/env bash
# run.sh PROGRAM [ARGS...]: runs a Windows program in the test run's prefix and returns its
# exit code. CTest passes WINEPREFIX and WINEDEBUG.
#
# The program's output goes through a file, not straight to CTest's pipe: Wine's helper
# processes (the desktop, services) that a test happens to start first inherit its streams
# and outlive it, and CTest would wait for them to close the pipe.
set -uo pipefail
: "${WINEPREFIX:?run inside the wine fixture}"
export WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
code=$?
cat "$out"
cat "$err" >&2
exit $code
