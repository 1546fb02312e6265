#!/usr/bin/env bash
# install_run.sh: the install's benchmark (not a test). In one run:
#   - the swap of 10 000 small files (100 to a folder) against a plain loop of the same renames,
#     natively and under Wine (install_bench swap);
#   - a whole install_copy under Wine of the ~1 GiB data set of run.sh, against the zstd CLI
#     decompressing the same frame plus a copy of its output into place (cp), with peak memory;
#     and against the same done by a Windows program under Wine (unpack_bench cli: the CLI's
#     decompression loop into one file, then a copy into place, and again with the copy flushed),
#     which shows what Wine itself costs;
#   - the same install through the real setup.exe "/S /NS /D=..." (an installer of the same data
#     made with build/win/setup.exe), start-up, log and registry included.
# The data set and the installer are those of run.sh (made here when missing), in
# $QOR_BENCH_DIR (default /tmp/qor-bench); QOR_BENCH_OUT is where files are written (default
# the bench folder); QOR_BENCH_ROUNDS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
out=${QOR_BENCH_OUT:-$work}
native=${QOR_NATIVE_BUILD:-$root/build/native}
win=${QOR_WIN_BUILD:-$root/build/win}
rounds=${QOR_BENCH_ROUNDS:-3}
mkdir -p "$work" "$out"

. "$root/bench/data_set.sh"
real=$work/QOR-Setup-real.exe
if [ ! -f "$real" ] || [ "$real" -ot "$win/setup.exe" ]; then
  pack_data_set "$win/setup.exe" "$real"
fi
[ -f "$work/data.zst" ] || "$native/bench/unpack_bench" frame "$installer" "$work/data.zst"
echo "data set: $bytes bytes, $(find "$work/product" -type f | wc -l) files; frame $(stat -c %s "$work/data.zst") bytes"
cat "$work/data.zst" "$installer" >/dev/null

wine_prefix "$work/wineprefix"
# No WebView2 runtime runs under Wine; recorded as present so that the silent install goes on.
wine reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1

: >"$work/install-results.txt"
for ((r = 1; r <= rounds; r++)); do
  echo "swap-native $("$native/bench/install_bench" swap "$out/swap")" >>"$work/install-results.txt"
  echo "swap-wine $(wine "$win/bench/install_bench.exe" swap "$(winpath "$out/swap")" | tr -d '\r')" \
    >>"$work/install-results.txt"
  rm -rf "$out/zstd-out.bin" "$out/placed"
  mkdir -p "$out/placed"
  echo "zstd+cp $(measure sh -c 'zstd -q -d -f "$1" -o "$2" && cp "$2" "$3/"' sh "$work/data.zst" \
    "$out/zstd-out.bin" "$out/placed")" >>"$work/install-results.txt"
  rm -rf "$out/zstd-out.bin" "$out/placed"
  mkdir -p "$out/placed"
  echo "zstd+cp+sync $(measure sh -c 'zstd -q -d -f "$1" -o "$2" && cp "$2" "$3/" && sync "$3/zstd-out.bin"' sh \
    "$work/data.zst" "$out/zstd-out.bin" "$out/placed")" >>"$work/install-results.txt"
  rm -rf "$out/zstd-out.bin" "$out/placed"
  echo "cli-wine $(measure wine "$win/bench/unpack_bench.exe" cli "$(winpath "$work/data.zst")" \
    "$(winpath "$out/zstd-out.bin")" "$(winpath "$out/placed")")" >>"$work/install-results.txt"
  rm -rf "$out/zstd-out.bin" "$out/placed"
  echo "cli-wine+flush $(measure wine "$win/bench/unpack_bench.exe" cli "$(winpath "$work/data.zst")" \
    "$(winpath "$out/zstd-out.bin")" "$(winpath "$out/placed")" flush)" >>"$work/install-results.txt"
  rm -rf "$out/zstd-out.bin" "$out/placed" "$out/installed"
  echo "install $(measure wine "$win/bench/install_bench.exe" install "$(winpath "$installer")" \
    "$(winpath "$out/installed")") $(cat "$work/run.txt")" >>"$work/install-results.txt"
  rm -rf "$out/installed" "$out/installed-setup"
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR' /f >/dev/null 2>&1 || true
  echo "setup-/S $(measure wine "$real" /S /NS "/D=$(winpath "$out/installed-setup")")" >>"$work/install-results.txt"
done
rm -rf "$out/installed" "$out/installed-setup" "$out/zstd-out.bin" "$out/placed"

col() { median_of "$work/install-results.txt" "$1" "$2"; }
echo "swap of 10 000 files (median of $rounds; seconds):"
for w in swap-native swap-wine; do
  printf '  %-12s swap_in %6s  plain renames %6s  ratio %s  (settle after it %s)\n' "$w" "$(col "$w" 5)" \
    "$(col "$w" 7)" "$(col "$w" 9)" "$(col "$w" 11)"
done
echo "whole install of the data set (median of $rounds):"
base=$(col zstd+cp 2)
wine_base=$(col cli-wine 2)
echo "  (ratio: the zstd CLI's time over this row's; under Wine: the Windows program doing what the CLI does, over this row's)"
for w in zstd+cp zstd+cp+sync cli-wine cli-wine+flush install setup-/S; do
  s=$(col "$w" 2)
  printf '  %-15s %7s s %6s MB/s  peak %6.1f MiB  ratio %s' "$w" "$s" "$(mbps "$s")" \
    "$(echo "$(col "$w" 3) / 1024" | bc -l)" "$(ratio "$base" "$s")"
  case $w in cli-wine* | install | setup-/S) printf '  under Wine %s' "$(ratio "$wine_base" "$s")" ;; esac
  echo
done
echo "install in-process: $(col install 7) s, peak $(echo "$(col install 11) / 1048576" | bc -l | xargs printf '%.1f') MiB"
