#!/usr/bin/env bash
# powerloss.sh [--extra-files N] [--only STEP,...] [--keep-going]: records the fixture's fresh
# install, upgrade, lean update and uninstall on the recording FUSE drive and replays every
# crash point of each (tests/powerloss/README.md), in a fresh prefix of its own. --extra-files
# adds N small files under data/ to every release, for a larger replay than CTest's. Ends with
# "N states checked, M failed". Uses the built trees (scripts/build.sh); QOR_SETUP, QOR_PACK,
# QOR_DOUBLE and QOR_POWERLOSS_DIR (work folder and prefix) may point elsewhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QOR_SETUP=${QOR_SETUP:-$root/build/win/setup.exe}
export QOR_PACK=${QOR_PACK:-$root/build/native/pack}
export QOR_DOUBLE=${QOR_DOUBLE:-$root/build/win/tests/windows/qor_double.exe}
export QOR_ANSWER_BOX=${QOR_ANSWER_BOX:-$root/build/win/tests/e2e/answer_box.exe}
dir=${QOR_POWERLOSS_DIR:-$root/build/powerloss}
for f in "$QOR_SETUP" "$QOR_PACK" "$QOR_DOUBLE"; do
  [ -f "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 2; }
done
export QOR_WORK="$dir/work"
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$WINEPREFIX-home"
mkdir -p "$dir"
"$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
trap '"$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null' EXIT
cd "$root/tests/powerloss"
python3 replay.py "$@"
