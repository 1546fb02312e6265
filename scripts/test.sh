#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test through CTest: the native
# tests, the Windows tests and end-to-end runs under Wine, and the bounded fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Where CI's time goes: each phase's seconds, printed together at the end.
phases=() phase_start=$(date +%s)
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%5d s  %s' $((now - phase_start)) "$1")")
  phase_start=$now
}
print_phases() {
  local total=0 line
  echo "time by phase:"
  for line in "${phases[@]}"; do
    echo "  $line"
    total=$((total + ${line%% s*}))
  done
  printf '  %5d s  in all\n' "$total"
}
./scripts/install-deps.sh
phase_done "packages"
./scripts/build.sh
phase_done "building the native, Windows and fuzz trees"
jobs=${QOR_JOBS:-$(nproc)}
# Python's output reaches CTest as it is printed, not when a buffer fills: a test that its
# time-out ends, or that stops at an exception, still shows what it printed before.
export PYTHONUNBUFFERED=1
# QOR_STRESS=1: the tests run while one CPU burner per core keeps the machine busy, as CI's often
# is; a test that holds only on an idle machine fails here first.
burners=()
stop_burners() { if [ ${#burners[@]} -gt 0 ]; then kill "${burners[@]}" 2>/dev/null || true; fi; }
trap stop_burners EXIT
if [ "${QOR_STRESS:-}" = 1 ]; then
  for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    burners+=($!)
  done
  echo "stress: ${#burners[@]} CPU burners running while the tests run"
fi
# Runs the tests of one tree; on a failure, repeats each failed test's last lines of output at the
# end (with -j they are spread through the log) and names CTest's record of the whole output.
failures=()
run_ctest() {
  if ! (cd "$1" && ctest --output-on-failure -j "$jobs"); then
    failures+=("$1")
    return 1
  fi
}
print_failures() {
  local tree
  for tree in ${failures[@]+"${failures[@]}"}; do python3 scripts/lib/failed_tests.py "$tree"; done
}
status=0
run_ctest build/native || status=1
phase_done "native tests"
run_ctest build/win || status=1
phase_done "Windows and end-to-end tests under Wine"
# The release profile (the maker's hosts) must build and pass the unit tests too. It embeds a
# maker's product configuration: here one made now with a fresh key whose secret is thrown away.
./tests/signatures/make_maker_config.sh build/release-maker
cmake -S . -B build/native-release -G Ninja -DQOR_PROFILE=release \
  -DQOR_PRODUCT_CONFIG="$root/build/release-maker/product-config.json" >/dev/null
cmake --build build/native-release -j "$jobs"
run_ctest build/native-release || status=1
phase_done "the release profile: build and tests"
# The same commit gives the same setup.exe in another folder.
./scripts/check-reproducible.sh || status=1
phase_done "the reproducibility build"
if [ -d build/fuzz ]; then
  run_ctest build/fuzz || status=1
  phase_done "bounded fuzzing"
fi
print_failures
print_phases
exit $status
