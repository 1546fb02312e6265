#!/usr/bin/env bash
# startup_run.sh: the start-up's benchmark (not a test). A 2 GiB installer (incompressible data,
# zstd level 1) made for another product identifier, so that the setup reads its trailer and
# index, refuses it and exits, against the bare setup.exe, which reads its trailer, finds no
# payload and exits. Both under Wine, median of QOR_BENCH_ROUNDS (default 9) runs each; the ratio
# shows whether start-up reads the payload's data (2 GiB would cost seconds even from the cache).
# The runs alternate, so that a busy moment of the machine falls on both.
# Files go to $QOR_BENCH_DIR (default /tmp/qor-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
native=${QOR_NATIVE_BUILD:-$root/build/native}
win=${QOR_WIN_BUILD:-$root/build/win}
rounds=${QOR_BENCH_ROUNDS:-9}
mkdir -p "$work"

big=$work/QOR-Setup-2GiB.exe
if [ ! -f "$big" ]; then
  rm -rf "$work/big-product"
  mkdir -p "$work/big-product"
  head -c 2147483648 /dev/urandom >"$work/big-product/data.bin"
  printf 'MZ' >"$work/big-product/qor.exe"
  "$native/pack" full --quiet --setup "$win/setup.exe" --from "$work/big-product" --version 1.0.0 \
    --product com.example.other --level 1 --out "$big" >/dev/null
  rm -rf "$work/big-product"
fi
echo "installer: $(stat -c %s "$big") bytes; bare setup.exe: $(stat -c %s "$win/setup.exe") bytes"

wine_prefix "$work/wineprefix-startup"
cat "$big" >/dev/null  # both runs start from the page cache
seconds() { /usr/bin/time -f %e -o "$work/time.txt" wine "$1" /S >/dev/null 2>&1 || true; tail -n 1 "$work/time.txt"; }
seconds "$win/setup.exe" >/dev/null  # the first run of a prefix starts its services
: >"$work/startup-results.txt"
for ((r = 1; r <= rounds; r++)); do
  echo "bare $(seconds "$win/setup.exe")" >>"$work/startup-results.txt"
  echo "large $(seconds "$big")" >>"$work/startup-results.txt"
done
bare=$(median_of "$work/startup-results.txt" bare 2)
large=$(median_of "$work/startup-results.txt" large 2)
printf 'start-up under Wine (median of %s; seconds): bare %s  2 GiB installer %s  ratio %s\n' "$rounds" "$bare" \
  "$large" "$(ratio "$bare" "$large")"
