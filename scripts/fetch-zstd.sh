#!/usr/bin/env bash
# Fetches the zstd 1.5.7 C sources from the npm package zstd-napi@0.0.13 (deps/zstd/lib),
# checks the tarball against its pinned integrity hash and unpacks it under build/_deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/build/_deps/zstd-napi"
integrity="sha512-ErGF+Ko1PsbooU6oC/sc/diiWKwVa0kd/5AkFSs7kg5kwcEuOtSzOy3xUOadXQlAVNab9TxsxaUk3hOq3cj/lA=="
[ -f "$dest/.verified" ] && exit 0
rm -rf "$dest"; mkdir -p "$dest"
(cd "$dest" && npm pack zstd-napi@0.0.13 --silent >/dev/null)
tarball="$dest/zstd-napi-0.0.13.tgz"
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "zstd-napi tarball does not match its pinned integrity hash" >&2
  rm -rf "$dest"; exit 1
fi
tar -xzf "$tarball" -C "$dest" package/deps/zstd/lib
grep -q '#define ZSTD_VERSION_MINOR    5' "$dest/package/deps/zstd/lib/zstd.h"
grep -q '#define ZSTD_VERSION_RELEASE  7' "$dest/package/deps/zstd/lib/zstd.h"
touch "$dest/.verified"
