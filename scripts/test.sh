#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test through CTest: the native
# tests, the Windows tests and end-to-end runs under Wine, and the bounded fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh
jobs=${QOR_JOBS:-$(nproc)}
status=0
(cd build/native && ctest --output-on-failure -j "$jobs") || status=1
(cd build/win && ctest --output-on-failure -j "$jobs") || status=1
# The release profile (the maker's hosts) must build and pass the unit tests too.
cmake -S . -B build/native-release -G Ninja -DQOR_PROFILE=release >/dev/null
cmake --build build/native-release -j "$jobs"
(cd build/native-release && ctest --output-on-failure -j "$jobs") || status=1
if [ -d build/fuzz ]; then
  (cd build/fuzz && ctest --output-on-failure -j "$jobs") || status=1
fi
exit $status
