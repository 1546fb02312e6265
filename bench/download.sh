#!/usr/bin/env bash
# download.sh: the download benchmark (not a test). Serves one large file from the test HTTPS
# server (tests/https) on localhost and measures, in rounds:
#   - the reference: curl fetching it natively into b2sum (BLAKE2b-512, as the check hashes),
#   - download_bench.exe under Wine: download_verified over WinINet (BLAKE2b-512 while the bytes
#     arrive, 1 MiB writes, flush, the second check over the stored file),
# and prints MB/s (file bytes / 10^6 / wall seconds, median of the rounds) and the ratio.
#
# Environment: QOR_BENCH_DIR (default /tmp/qor-bench-download; never the repository),
# QOR_BENCH_MIB (file size, default 1024), QOR_BENCH_ROUNDS (default 5), QOR_WIN_BUILD
# (default build/win). Its own Wine prefix, with the test CA trusted, lives in the bench folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench-download}
mib=${QOR_BENCH_MIB:-1024}
rounds=${QOR_BENCH_ROUNDS:-5}
win=${QOR_WIN_BUILD:-$root/build/win}
mkdir -p "$work/www"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all

file=$work/www/QOR-Setup.exe
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((mib * 1048576)) ]; then
  head -c $((mib * 1048576)) /dev/urandom >"$file"
  rm -f "$work/bench.pub"
fi
if [ ! -f "$work/bench.pub" ]; then
  minisign -G -f -W -p "$work/bench.pub" -s "$work/bench.key" >/dev/null
  minisign -S -s "$work/bench.key" -x "$work/sig" -t "file:QOR-Setup.exe	version:1.0.0" -m "$file" >/dev/null
  base64 -w0 "$work/sig" >"$work/sig.b64"
fi
bytes=$(stat -c %s "$file")
python3 "$root/tests/https/certs.py" --out "$work/certs" >/dev/null
if [ ! -d "$WINEPREFIX" ]; then
  "$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
  python3 "$root/tests/https/certs.py" --out "$work/certs" --trust "$win/tests/https/trust_ca.exe" >/dev/null
else
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
fi
trap '[ -n "${server:-}" ] && kill "$server"; wineserver -k >/dev/null 2>&1 || true' EXIT
rm -f "$work/ready"
python3 "$root/tests/https/server.py" --certs "$work/certs" --root "$work/www" --ready "$work/ready" &
server=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
url="https://localhost:$(head -1 "$work/ready")/QOR-Setup.exe"
cat "$file" >/dev/null  # into the page cache for both contenders

mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / 1e6 / s }'; }
wall() { local t0 t1; t0=$(date +%s.%N); "$@" >"$work/out.txt"; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'; }

curl_times=() wine_times=() inproc_times=() transfer_times=() block=0
fetch_and_hash() { curl -s --cacert "$work/certs/ca.pem" "$url" | b2sum; }
for _ in $(seq "$rounds"); do
  sync
  curl_times+=("$(wall fetch_and_hash)")
  sync
  rm -f "$work/wine.out"
  wine_times+=("$(wall wine "$win/bench/download_bench.exe" "$url" "$(winpath "$work/sig.b64")" \
    "$(winpath "$work/bench.pub")" 1.0.0 "$bytes" "$(winpath "$work")\\wine.out")")
  inproc_times+=("$(tr -d '\r' <"$work/out.txt")")
  # Where the time goes: the transfer alone, into a sink that keeps nothing (in-process seconds).
  read -r t block < <(wine "$win/bench/download_bench.exe" --transfer-only "$url" | tr -d '\r')
  transfer_times+=("$t")
  cmp -s "$file" "$work/wine.out" || { echo "the verified download differs from the served file" >&2; exit 1; }
done
c=$(printf '%s\n' "${curl_times[@]}" | median)
w=$(printf '%s\n' "${wine_times[@]}" | median)
i=$(printf '%s\n' "${inproc_times[@]}" | median)
t=$(printf '%s\n' "${transfer_times[@]}" | median)
echo "file: $bytes bytes; median of $rounds rounds; MB = 10^6 bytes"
printf '%-44s %6s MB/s\n' "curl | b2sum, native" "$(mbps "$c")"
printf '%-44s %6s MB/s (%s in-process)\n' "download_verified under Wine" "$(mbps "$w")" "$(mbps "$i")"
printf '%-44s %6s MB/s (blocks of %s bytes)\n' "fetch_url alone under Wine, in-process" "$(mbps "$t")" "$block"
echo "ratio (verified download / curl | b2sum): $(ratio "$c" "$w")"
echo "ratio (fetch_url alone / curl | b2sum): $(ratio "$c" "$t")"
