#!/usr/bin/env bash
# upgrade-model.sh [--sequences N] [--seed S] [--steps K] [more options of upgrade_model.py]:
# runs N seeded upgrade sequences from seed S (K releases each) through the real setup.exe
# under Wine, in a fresh prefix of its own, shrinks each failing one to a small reproduction
# and ends with the line "N passed, M failed". Uses the built trees (scripts/build.sh); QOR_SETUP,
# QOR_PACK, QOR_DOUBLE and QOR_MODEL_DIR (work folder and prefix) may point elsewhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/e2e_prefix.sh"
e2e_prefix "${QOR_MODEL_DIR:-$root/build/upgrade-model}"
cd "$root/tests/e2e"
python3 upgrade_model.py "$@"
