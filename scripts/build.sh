#!/usr/bin/env bash
# Configures and builds both trees: build/native (portable core, pack tool, native tests) and
# build/win (setup.exe and the Windows tests). Extra arguments go to both configure steps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/fetch-zstd.sh
jobs=${QOR_JOBS:-$(nproc)}
# Reproducible binaries: nothing in them may depend on when they were built.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
cmake -S . -B build/native -G Ninja "$@" >/dev/null
# The toolchain file counts only at the first configure; later runs would warn that it is unused.
cmake -S . -B build/win -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake "$@" >/dev/null
# QOR_NATIVE_TARGETS / QOR_WIN_TARGETS: build only these (the main job needs three programs, not
# the test programs); every target by default.
native_targets=() win_targets=()
[ -n "${QOR_NATIVE_TARGETS:-}" ] && native_targets=(--target $QOR_NATIVE_TARGETS)
[ -n "${QOR_WIN_TARGETS:-}" ] && win_targets=(--target $QOR_WIN_TARGETS)
cmake --build build/native -j "$jobs" "${native_targets[@]}"
cmake --build build/win -j "$jobs" "${win_targets[@]}"
if [ "${QOR_SKIP_FUZZ:-}" != 1 ]; then
  # The fuzz tree: clang with libFuzzer, ASan and UBSan, over the portable core only.
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQOR_FUZZ=ON -DQOR_SANITIZE=ON "$@" >/dev/null
  cmake --build build/fuzz -j "$jobs"
fi
