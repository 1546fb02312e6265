#!/usr/bin/env bash
# run.sh [native] [wine]: the unpacking benchmark (not a test). Makes a mixed data set of about
# 1 GiB once (kept in $QOR_BENCH_DIR, default /tmp/qor-bench; never in the repository), packs
# it with the pack tool, then on the same frame measures, in rounds:
#   - our unpack (unpack_bench unpack: read_payload + unpack_payload, every file flushed),
#   - the zstd CLI decompressing the same frame into one file (zstd -d, no flush),
# and prints MB/s (decompressed bytes / 10^6 / wall seconds), peak memory and the ratio.
# Peak memory is the maximum resident set of the measured process (/usr/bin/time %M); under
# Wine that process is the Windows program itself (wine execs the preloader into it), while
# the wineserver, started beforehand, is not counted. The Windows program's own view
# (PeakWorkingSetSize) is printed beside it.
#
# Environment: QOR_BENCH_DIR, QOR_BENCH_OUT (where the files are unpacked; default the bench
# folder), QOR_NATIVE_BUILD (default build/native), QOR_WIN_BUILD (default build/win),
# QOR_BENCH_ROUNDS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
out=${QOR_BENCH_OUT:-$work}
native=${QOR_NATIVE_BUILD:-$root/build/native}
win=${QOR_WIN_BUILD:-$root/build/win}
rounds=${QOR_BENCH_ROUNDS:-3}
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(native wine)
mkdir -p "$work" "$out"

. "$root/bench/data_set.sh"
"$native/bench/unpack_bench" frame "$installer" "$work/data.zst"
window=$(zstd -lv "$work/data.zst" 2>/dev/null | sed -n 's/.*Window Size: *\(.*\)$/\1/p')
echo "data set: $bytes bytes, $(find "$work/product" -type f | wc -l) files; frame $(stat -c %s "$work/data.zst") bytes, window $window"
cat "$work/data.zst" "$installer" >/dev/null  # into the page cache for every contender


run_zstd() {
  rm -f "$out/zstd-out.bin"
  measure zstd -q -d -f "$work/data.zst" -o "$out/zstd-out.bin"
}
# The CLI with the file flushed once at the end: the same bytes made durable, minus the
# flush of every file before the next that the setup does.
run_zstd_sync() {
  rm -f "$out/zstd-out.bin"
  measure sh -c 'zstd -q -d -f "$1" -o "$2" && sync "$2"' sh "$work/data.zst" "$out/zstd-out.bin"
}
run_native() {
  rm -rf "$out/unpacked"
  measure "$native/bench/unpack_bench" unpack "$installer" "$out/unpacked"
}
run_wine() {
  rm -rf "$out/unpacked"
  measure wine "$win/bench/unpack_bench.exe" unpack "$(winpath "$installer")" "$(winpath "$out/unpacked")"
}

if [[ " ${modes[*]} " == *" wine "* ]]; then
  wine_prefix "$work/wineprefix"
fi

: >"$work/results.txt"
for ((r = 1; r <= rounds; r++)); do
  echo "zstd $(run_zstd)" >>"$work/results.txt"
  echo "zstd+sync $(run_zstd_sync)" >>"$work/results.txt"
  for m in "${modes[@]}"; do
    line=$("run_$m")
    echo "$m $line $(cat "$work/run.txt")" >>"$work/results.txt"
  done
done
# Our output must be the product, byte for byte.
diff -r "$work/product" "$out/unpacked" >/dev/null && echo "unpacked files equal the product folder"

zstd_s=$(median_of "$work/results.txt" zstd 2)
zstd_m=$(median_of "$work/results.txt" zstd 3)
printf '%-8s %8s %10s %10s %s\n' who MB/s peak_MiB ratio note
printf '%-8s %8s %10.1f %10s %s\n' zstd "$(mbps "$zstd_s")" "$(echo "$zstd_m / 1024" | bc -l)" 1.00 "zstd $(zstd --version | grep -o 'v[0-9.]*'), median of $rounds"
sync_s=$(median_of "$work/results.txt" zstd+sync 2)
sync_m=$(median_of "$work/results.txt" zstd+sync 3)
printf '%-8s %8s %10.1f %10s %s\n' zstd+sync "$(mbps "$sync_s")" "$(echo "$sync_m / 1024" | bc -l)" \
  "$(ratio "$zstd_s" "$sync_s")" "the same, then the file flushed once"
for m in "${modes[@]}"; do
  s=$(median_of "$work/results.txt" "$m" 2)
  kib=$(median_of "$work/results.txt" "$m" 3)
  inner_s=$(median_of "$work/results.txt" "$m" 7)
  inner_peak=$(median_of "$work/results.txt" "$m" 11)
  printf '%-8s %8s %10.1f %10s %s\n' "$m" "$(mbps "$s")" "$(echo "$kib / 1024" | bc -l)" "$(ratio "$zstd_s" "$s")" \
    "in-process: $(mbps "$inner_s") MB/s, peak $(echo "$inner_peak / 1048576" | bc -l | xargs printf '%.1f') MiB"
done
