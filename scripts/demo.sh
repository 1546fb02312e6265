#!/usr/bin/env bash
# The main job: builds everything, makes a demo installer of a small product with the pack
# tool, and runs it under Wine in a fresh prefix, then shows what it logged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
QOR_SKIP_FUZZ=1 ./scripts/build.sh

demo="$root/build/demo"
rm -rf "$demo/product"
mkdir -p "$demo/product/base" "$demo/product/model"
# The product: the test stand-in for qor.exe, a few data files, a model with float weights.
cp build/win/tests/windows/qor_double.exe "$demo/product/qor.exe"
printf '{"hotkey":"F9"}\n' > "$demo/product/base/defaults.json"
head -c 300000 /dev/urandom > "$demo/product/base/charters.bin"
python3 -c "
import struct, math
with open('$demo/product/model/weights.bin', 'wb') as f:
    f.write(b'QORMODEL' + bytes(56))
    f.write(b''.join(struct.pack('<f', math.sin(i / 100.0)) for i in range(500000)))
"
build/native/pack full --setup build/win/setup.exe --from "$demo/product" --version 1.0.0 \
  --floats 'model/*.bin=64' --out "$demo/QOR-Setup.exe"
build/native/pack inspect "$demo/QOR-Setup.exe"

# prefix.sh gives the prefix shell folders of its own and turns Wine's menu builder off, so the
# demo's shortcuts stay inside build/demo and the host's menus and home are left alone.
export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
tests/wine/prefix.sh up "$WINEPREFIX" >/dev/null
trap 'tests/wine/prefix.sh down "$WINEPREFIX"' EXIT
echo "== wine QOR-Setup.exe /S"
code=0
wine "$demo/QOR-Setup.exe" /S </dev/null >/dev/null 2>&1 || code=$?
echo "exit code: $code"
log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/ru.verrin.overlay/logs/setup.log"
echo "== $log"
cat "$log"
