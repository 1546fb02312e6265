#!/usr/bin/env bash
# silent-repeat.sh [--rounds N] [--neighbours K]: runs the setup's silent paths N rounds (five
# runs each) under Wine, in a fresh prefix of its own, while one CPU burner per core keeps the
# machine busy (QOR_REPEAT_BURNERS=0 for none), and stops at the first run whose exit code is
# not its path's, keeping Wine's trace of it, the exit code and whether the setup's log was
# opened (tests/e2e/silent_repeat.py). Uses the built trees (scripts/build.sh); QOR_REPEAT_DIR
# sets the work folder and prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/e2e_prefix.sh"
e2e_prefix "${QOR_REPEAT_DIR:-$root/build/silent-repeat}"
burners=()
stop_burners() { if [ ${#burners[@]} -gt 0 ]; then kill "${burners[@]}" 2>/dev/null || true; fi; }
trap 'stop_burners; "$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null' EXIT
for _ in $(seq "${QOR_REPEAT_BURNERS:-$(nproc)}"); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done
echo "${#burners[@]} CPU burners running"
cd "$root/tests/e2e"
python3 -u silent_repeat.py "$@"
