#!/usr/bin/env bash
# pack.sh: the packing benchmark (not a test). In one run, in alternating rounds over the same
# bytes, it times
#   - `pack full` of a product folder (no float rules, so the frame holds the files as they are),
#   - the zstd CLI on a tar of the same folder, with the same level, window and thread count,
# and prints MB/s (input bytes / 10^6 / wall seconds, median of the rounds), the cores kept
# busy ((user + system CPU seconds) / wall seconds), peak memory, the compressed sizes and the
# ratio (pack's MB/s / the CLI's).
#
# Environment: QOR_BENCH_DIR (default /tmp/qor-bench; never the repository), QOR_NATIVE_BUILD
# (default build/native), QOR_BENCH_ROUNDS (default 3), QOR_BENCH_LEVEL (default 19),
# QOR_BENCH_WINDOW_LOG (default 23, zstd's window for level 19 on large input),
# QOR_BENCH_THREADS (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
native=${QOR_NATIVE_BUILD:-$root/build/native}
rounds=${QOR_BENCH_ROUNDS:-3}
level=${QOR_BENCH_LEVEL:-19}
wlog=${QOR_BENCH_WINDOW_LOG:-23}
threads=${QOR_BENCH_THREADS:-2}
mkdir -p "$work"

product=$work/pack-product
if [ ! -f "$product.done" ]; then
  rm -rf "$product"
  "$native/bench/unpack_bench" make-data "$product" small
  touch "$product.done"
fi
# The same bytes for the CLI: one tar in name order (headers add 512 bytes a file).
tarball=$work/pack-product.tar
[ -f "$tarball" ] || tar --sort=name --format=gnu -cf "$tarball" -C "$product" .
head -c 1048576 /dev/zero >"$work/bare.exe"  # any executable image; nothing runs it
bytes=$(find "$product" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
tar_bytes=$(stat -c %s "$tarball")
echo "data set: $bytes bytes in $(find "$product" -type f | wc -l) files; tar $tar_bytes bytes;" \
  "level $level, window 2^$wlog, $threads threads"
cat "$tarball" >/dev/null
find "$product" -type f -exec cat {} + >/dev/null  # into the page cache for both

# measure COMMAND...: prints "seconds peak_kib cores" of one run.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >/dev/null
  awk '{ printf "%s %s %.2f\n", $1, $2, ($3 + $4) / $1 }' "$work/time.txt"
}
run_zstd() {
  measure zstd -q -f "-$level" --ultra "-T$threads" "--zstd=wlog=$wlog" "$tarball" -o "$work/pack-cli.zst"
}
run_pack() {
  measure "$native/pack" full --setup "$work/bare.exe" --from "$product" --version 1.0.0 --out "$work/pack-out.exe" \
    --level "$level" --window-log "$wlog" --threads "$threads" --quiet
}

: >"$work/pack-results.txt"
for ((r = 1; r <= rounds; r++)); do
  echo "zstd $(run_zstd)" >>"$work/pack-results.txt"
  echo "pack $(run_pack)" >>"$work/pack-results.txt"
done

col() { median_of "$work/pack-results.txt" "$1" "$2"; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.2f", b / 1e6 / s }'; }
zstd_s=$(col zstd 2)
pack_s=$(col pack 2)
zstd_rate=$(mbps "$tar_bytes" "$zstd_s")
pack_rate=$(mbps "$bytes" "$pack_s")
data=$("$native/bench/unpack_bench" frame "$work/pack-out.exe" "$work/pack-frame.zst" && stat -c %s "$work/pack-frame.zst")
printf '%-5s %8s %8s %6s %10s %12s %6s %s\n' who seconds MB/s cores peak_MiB compressed ratio note
printf '%-5s %8s %8s %6s %10.1f %12s %6s %s\n' zstd "$zstd_s" "$zstd_rate" "$(col zstd 4)" \
  "$(echo "$(col zstd 3) / 1024" | bc -l)" "$(stat -c %s "$work/pack-cli.zst")" 1.00 \
  "zstd $(zstd --version | grep -o 'v[0-9.]*') on the tar, median of $rounds"
printf '%-5s %8s %8s %6s %10.1f %12s %6s %s\n' pack "$pack_s" "$pack_rate" "$(col pack 4)" \
  "$(echo "$(col pack 3) / 1024" | bc -l)" "$data" \
  "$(ratio "$pack_rate" "$zstd_rate")" "pack full, the frame alone"
