#!/usr/bin/env bash
# upgrade-model.sh [--sequences N] [--seed S] [--steps K] [more options of upgrade_model.py]:
# runs N seeded upgrade sequences from seed S (K releases each) through the real setup.exe
# under Wine, in a fresh prefix of its own, shrinks each failing one to a small reproduction
# and ends with the line "N passed, M failed". Uses the built trees (scripts/build.sh); QOR_SETUP,
# QOR_PACK, QOR_DOUBLE and QOR_MODEL_DIR (work folder and prefix) may point elsewhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QOR_SETUP=${QOR_SETUP:-$root/build/win/setup.exe}
export QOR_PACK=${QOR_PACK:-$root/build/native/pack}
export QOR_DOUBLE=${QOR_DOUBLE:-$root/build/win/tests/windows/qor_double.exe}
# The harness names the message-box helper; the model never meets a message box.
export QOR_ANSWER_BOX=${QOR_ANSWER_BOX:-$root/build/win/tests/e2e/answer_box.exe}
dir=${QOR_MODEL_DIR:-$root/build/upgrade-model}
for f in "$QOR_SETUP" "$QOR_PACK" "$QOR_DOUBLE"; do
  [ -f "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 2; }
done
export QOR_WORK="$dir/work"
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$WINEPREFIX-home"
mkdir -p "$dir"
"$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
trap '"$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null' EXIT
cd "$root/tests/e2e"
python3 upgrade_model.py "$@"
