#!/usr/bin/env bash
# signature_run.sh [native] [wine]: the signature benchmark (not a test). Makes a 1 GiB file of
# random bytes once (in $QOR_BENCH_DIR, default /tmp/qor-bench; never in the repository), signs
# it with the real minisign and a key made here, then runs signature_bench over it: the
# streaming check, a raw BLAKE2b-512 of the same bytes, and the stored-file check, in rounds
# ($QOR_BENCH_ROUNDS, default 3), from the page cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
native=${QOR_NATIVE_BUILD:-$root/build/native}
win=${QOR_WIN_BUILD:-$root/build/win}
rounds=${QOR_BENCH_ROUNDS:-3}
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(native wine)
mkdir -p "$work/signature"
cd "$work/signature"
if [ ! -f file.done ]; then
  head -c 1073741824 /dev/urandom >file.bin
  rm -f key.pub key.sec file.minisig
  minisign -G -W -p key.pub -s key.sec >/dev/null
  minisign -S -s key.sec -m file.bin -x file.minisig -t $'timestamp:0\tversion:1.0.0' >/dev/null
  rm -f key.sec
  base64 -w0 file.minisig >signature.txt
  touch file.done
fi
cat file.bin >/dev/null  # into the page cache for every round
for m in "${modes[@]}"; do
  echo "== $m"
  case $m in
    native) "$native/bench/signature_bench" file.bin signature.txt key.pub "$rounds" ;;
    wine)
      wine_prefix "$work/wineprefix"
      z() { echo "Z:${1//\//\\}"; }
      wine "$win/bench/signature_bench.exe" "$(z "$PWD/file.bin")" "$(z "$PWD/signature.txt")" "$(z "$PWD/key.pub")" \
        "$rounds" | tr -d '\r'
      ;;
  esac
done
