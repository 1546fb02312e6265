#!/usr/bin/env bash
# run.sh PROGRAM [ARGS...]: runs a Windows program in the test run's prefix and returns its
# exit code. CTest passes WINEPREFIX and WINEDEBUG.
set -euo pipefail
: "${WINEPREFIX:?run inside the wine fixture}"
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@" </dev/null
