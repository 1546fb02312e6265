#!/usr/bin/env bash
# powerloss.sh [--extra-files N] [--only STEP,...] [--keep-going]: records the fixture's fresh
# install, upgrade, lean update and uninstall on the recording FUSE drive and replays every
# crash point of each (tests/powerloss/README.md), in a fresh prefix of its own. --extra-files
# adds N small files under data/ to every release, for a larger replay than CTest's. Ends with
# "N states checked, M failed". Uses the built trees (scripts/build.sh); QOR_SETUP, QOR_PACK,
# QOR_DOUBLE and QOR_POWERLOSS_DIR (work folder and prefix) may point elsewhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/e2e_prefix.sh"
e2e_prefix "${QOR_POWERLOSS_DIR:-$root/build/powerloss}"
cd "$root/tests/powerloss"
python3 replay.py "$@"
