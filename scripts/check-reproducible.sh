#!/usr/bin/env bash
# Builds setup.exe a second time, in another folder and without ccache, and compares it byte for
# byte with build/win/setup.exe: the same commit must give the same bytes wherever it is built.
# Run after scripts/build.sh. Extra arguments go to the configure step (as for build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
jobs=${QOR_JOBS:-$(nproc)}
again=$(mktemp -d /tmp/qor-reproduce-XXXXXX)
trap 'rm -rf "$again"' EXIT
export CCACHE_DISABLE=1
cmake -S . -B "$again" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake "$@" >/dev/null
cmake --build "$again" -j "$jobs" --target setup >/dev/null
if cmp build/win/setup.exe "$again/setup.exe"; then
  echo "setup.exe is reproducible: $(sha256sum build/win/setup.exe | cut -d' ' -f1)"
else
  echo "setup.exe differs between build/win and a second build in $again" >&2
  exit 1
fi
