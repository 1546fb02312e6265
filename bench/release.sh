#!/usr/bin/env bash
# release.sh: what `pack release` costs beyond `pack full` (not a test). On the same product
# folder it times, one after the other,
#   - `pack full` alone,
#   - `pack release` without a previous release (full installer, web setup, signatures,
#     latest.json, WinGet manifests),
#   - `pack release --previous` against a release of an older folder that differs in a few
#     files (adds the lean update: the previous full installer unpacked once, both copies of
#     each same-size file hashed, the changed files compressed),
#   - `pack release` with Authenticode: stock osslsigncode and a PKCS#12 file made by openssl
#     here (each installer signed once more: one read and one write of it),
#   - `pack verify RELEASE-FOLDER` of the signed release against `sha256sum` of its files (the
#     folder check reads each installer for its minisign signature, its Authenticode digest and,
#     for the full installer, WinGet's SHA-256),
# and prints seconds and peak memory of each, and the ratio to `pack full` (the Authenticode
# release also to the plain release, verify to sha256sum).
#
# Environment: QOR_BENCH_DIR (default /tmp/qor-bench; never the repository), QOR_NATIVE_BUILD
# (default build/native), QOR_WIN_BUILD (default build/win: its setup.exe is the bare setup), QOR_BENCH_SET (full: the 1 GiB mixed set of run.sh; small: the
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

# The bare setup of the test profile (it carries the test updater key's configuration); a real
# PE image, which osslsigncode signs.
bare=${QOR_WIN_BUILD:-$root/build/win}/setup.exe
key=$root/tests/signatures/test-updater.key
common=(--setup "$bare" --level "$level" --window-log "$wlog" --floats 'model/*.bin=4096' --quiet)
release_args=(--key "$key" --site https://localhost/qor --mirror-site https://mirror.localhost/qor --timestamp 1)

# A code-signing certificate for the Authenticode rounds, made here with openssl.
certs=$work/release-certs
if [ ! -f "$certs/signer.p12" ]; then
  rm -rf "$certs" && mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/root.key" -out "$certs/root.pem" -days 30 \
    -subj "/CN=QOR Bench Root" -addext basicConstraints=critical,CA:TRUE 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$certs/leaf.key" -out "$certs/leaf.csr" -subj "/CN=QOR Bench" 2>/dev/null
  printf 'extendedKeyUsage=codeSigning\n' >"$certs/leaf.ext"
  openssl x509 -req -in "$certs/leaf.csr" -CA "$certs/root.pem" -CAkey "$certs/root.key" -CAcreateserial \
    -out "$certs/leaf.pem" -days 30 -extfile "$certs/leaf.ext" 2>/dev/null
  printf 'bench' | openssl pkcs12 -export -in "$certs/leaf.pem" -inkey "$certs/leaf.key" -out "$certs/signer.p12" \
    -passout stdin
fi
export PACK_CERT_PASSWORD=bench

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
  rm -rf "$work/release-signed"
  echo "signed $(measure "$native/pack" release "${common[@]}" "${release_args[@]}" --from "$product" \
    --version 1.1.0 --authenticode-pkcs12 "$certs/signer.p12" --out "$work/release-signed")" \
    >>"$work/release-results.txt"
  find "$work/release-signed" -type f -exec cat {} + >/dev/null
  echo "verify $(measure "$native/pack" verify "$work/release-signed" --key "$bare" --quiet)" \
    >>"$work/release-results.txt"
  echo "sha256sum $(measure sh -c "find '$work/release-signed' -type f -print0 | xargs -0 sha256sum")" \
    >>"$work/release-results.txt"
done
col() { median_of "$work/release-results.txt" "$1" "$2"; }
full_s=$(col full 2)
printf '%-26s %8s %9s %6s\n' what seconds peak_MiB ratio
for who in full release lean signed verify sha256sum; do
  case $who in
    full) name="pack full" ;;
    release) name="pack release" ;;
    lean) name="pack release --previous" ;;
    signed) name="pack release, Authenticode" ;;
    verify) name="pack verify FOLDER" ;;
    sha256sum) name="sha256sum of its files" ;;
  esac
  printf '%-26s %8s %9.1f %6s\n' "$name" "$(col $who 2)" "$(echo "$(col $who 3) / 1024" | bc -l)" \
    "$(ratio "$(col $who 2)" "$full_s")"
done
echo "Authenticode against the plain release: $(ratio "$(col signed 2)" "$(col release 2)");" \
  "pack verify against sha256sum: $(ratio "$(col verify 2)" "$(col sha256sum 2)")"
cmp "$work/release-full.exe" "$work/release-out/QOR-1.1.0-full.exe" && echo "the release's full installer is pack full's, byte for byte"
