#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the mingw-w64 toolchain,
# Wine, the libraries, the foreign peers the tests talk to. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang clang-format libclang-rt-14-dev python3 git
  g++-mingw-w64-x86-64-posix
  wine64 wine
  libgcrypt20-dev libgcrypt-mingw-w64-dev
  nlohmann-json3-dev
  libgtest-dev googletest
  zstd minisign osslsigncode openssl curl
  time bc
  chromium python3-fonttools python3-brotli
  python3-jsonschema python3-yaml
  python3-fusepy fuse3
  # The file system's upper-case table is built from the Unicode data; mkntfs writes the
  # volume's own table that the tests compare it with.
  unicode-data ntfs-3g
)
# Node.js and npm may come from elsewhere than Debian (the machine's own install); take
# Debian's only when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  # With recommended packages: Wine's fonts and its TLS library (gnutls) come that way.
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
"$(dirname "$0")/fetch-zstd.sh"
# The page's npm packages, exactly as its lock file pins them; again only when the lock changed.
page="$(dirname "$0")/../page"
if ! cmp -s "$page/package-lock.json" "$page/node_modules/.qor-installed-lock"; then
  (cd "$page" && npm ci --no-audit --no-fund)
  cp "$page/package-lock.json" "$page/node_modules/.qor-installed-lock"
fi
