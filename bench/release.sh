#!/usr/bin/env bash
# release.sh: what `pack release` costs beyond `pack full` (not a test). On the same product
# folder it times, one after the other,
#   - `pack full` alone,
#   - `pack release` without a previous release (full installer, web setup, signatures,
#     latest.json, WinGet manifests),
#   - `pack release --previous` against a release of an older folder that differs in a few
#     files (adds the lean update: the previous full installer unpacked once, both copies of
#     each same-size file hashed, the changed files compressed),
# and prints seconds and peak memory of each, and the ratio to `pack full`.
#
# Environment: QOR_BENCH_DIR (default /tmp/qor-bench; never the repository), QOR_NATIVE_BUILD
# (default build/native), QOR_BENCH_SET (full: the 1 GiB mixed set of run.sh; small: the
# 130 MB set of pack.sh; default full), QOR_BENCH_LEVEL (default 9), QOR_BENCH_WINDOW_LOG
# (default 23), QOR_BENCH_ROUNDS (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
native=${QOR_NATIVE_BUILD:-$root/build/native}
set_name=${QOR_BENCH_SET:-full}
level=${QOR_BENCH_LEVEL:-9}
wlog=${QOR_BENCH_WINDOW_LOG:-23}
rounds=${QOR_BENCH_ROUNDS:-1}
mkdir -p "$work"

product=$work/release-$set_name-new
old=$work/release-$set_name-old
if [ ! -f "$product.done" ]; then
  rm -rf "$product" "$old"
  if [ "$set_name" = small ]; then
    "$native/bench/unpack_bench" make-data "$product" small
  else
    "$native/bench/unpack_bench" make-data "$product"
  fi
  # The older version: the same folder with a few files different (the program and up to three
  # others), so that the lean update carries those and keeps the rest.
  cp -r "$product" "$old"
  find "$old" -type f | sort | awk 'NR % 500 == 1 && n++ < 4' | while read -r f; do
    printf 'older' | dd of="$f" bs=1 seek=0 conv=notrunc status=none
  done
  touch "$product.done"
fi
bytes=$(find "$product" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$product" -type f | wc -l)
changed=$( (diff -rq "$old" "$product" || true) | wc -l)

# A stand-in for the bare setup: any image that carries the test updater key's configuration.
bare=$work/release-bare.exe
head -c 1048576 /dev/zero >"$bare"
cat "$root/tests/signatures/product-config.test.json" >>"$bare"
key=$root/tests/signatures/test-updater.key
common=(--setup "$bare" --level "$level" --window-log "$wlog" --floats 'model/*.bin=4096' --quiet)
release_args=(--key "$key" --site https://localhost/qor --mirror-site https://mirror.localhost/qor --timestamp 1)

rm -rf "$work/release-prev"
"$native/pack" release "${common[@]}" "${release_args[@]}" --from "$old" --version 1.0.0 \
  --out "$work/release-prev" >/dev/null
echo "data set ($set_name): $bytes bytes in $files files, $changed differ from the older version;" \
  "level $level, window 2^$wlog"
find "$product" -type f -exec cat {} + >/dev/null  # into the page cache

: >"$work/release-results.txt"
for ((r = 1; r <= rounds; r++)); do
  echo "full $(measure "$native/pack" full "${common[@]}" --from "$product" --version 1.1.0 \
    --out "$work/release-full.exe")" >>"$work/release-results.txt"
  rm -rf "$work/release-out"
  echo "release $(measure "$native/pack" release "${common[@]}" "${release_args[@]}" --from "$product" \
    --version 1.1.0 --out "$work/release-out")" >>"$work/release-results.txt"
  rm -rf "$work/release-out"
  echo "lean $(measure "$native/pack" release "${common[@]}" "${release_args[@]}" --from "$product" \
    --version 1.1.0 --previous "$work/release-prev" --out "$work/release-out")" >>"$work/release-results.txt"
done
col() { median_of "$work/release-results.txt" "$1" "$2"; }
full_s=$(col full 2)
printf '%-26s %8s %9s %6s\n' what seconds peak_MiB ratio
for who in full release lean; do
  case $who in
    full) name="pack full" ;;
    release) name="pack release" ;;
    lean) name="pack release --previous" ;;
  esac
  printf '%-26s %8s %9.1f %6s\n' "$name" "$(col $who 2)" "$(echo "$(col $who 3) / 1024" | bc -l)" \
    "$(ratio "$(col $who 2)" "$full_s")"
done
cmp "$work/release-full.exe" "$work/release-out/QOR-1.1.0-full.exe" && echo "the release's full installer is pack full's, byte for byte"
