#!/usr/bin/env bash
# The main job: builds what it runs, packs a small demo product twice (1.0.0, then 1.1.0 which
# drops one file and changes another), and under Wine, in a fresh prefix of its own:
# installs 1.0.0 silently, shows what landed, upgrades to 1.1.0, and uninstalls it with the
# installed uninstall.exe "/S", showing that nothing is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
step() { printf '\n== %s\n' "$*"; }

step "installing what the build needs"
./scripts/install-deps.sh >/dev/null
step "building what the demo runs: setup.exe, the pack tool, the product's stand-in"
QOR_SKIP_FUZZ=1 QOR_NATIVE_TARGETS=pack QOR_WIN_TARGETS="setup qor_double" ./scripts/build.sh >/dev/null

demo="$root/build/demo"
rm -rf "$demo/v1" "$demo/v2"
mkdir -p "$demo/v1/base" "$demo/v1/model"
step "packing the demo product 1.0.0 and 1.1.0"
# The product: the test stand-in for qor.exe, a few data files, a model with float weights.
cp build/win/tests/windows/qor_double.exe "$demo/v1/qor.exe"
printf '{"hotkey":"F9"}\n' > "$demo/v1/base/defaults.json"
printf 'charters of 1.0.0\n' > "$demo/v1/base/charters.txt"
head -c 300000 /dev/urandom > "$demo/v1/base/old-memos.bin"
python3 -c "
import struct, math
with open('$demo/v1/model/weights.bin', 'wb') as f:
    f.write(b'QORMODEL' + bytes(56))
    f.write(b''.join(struct.pack('<f', math.sin(i / 100.0)) for i in range(500000)))
"
cp -r "$demo/v1" "$demo/v2"
rm "$demo/v2/base/old-memos.bin"                       # dropped by 1.1.0
printf 'charters of 1.1.0\n' > "$demo/v2/base/charters.txt"   # changed by 1.1.0
build/native/pack full --quiet --setup build/win/setup.exe --from "$demo/v1" --version 1.0.0 \
  --floats 'model/*.bin=64' --out "$demo/QOR-Setup-1.0.0.exe" >/dev/null
build/native/pack full --quiet --setup build/win/setup.exe --from "$demo/v2" --version 1.1.0 \
  --floats 'model/*.bin=64' --out "$demo/QOR-Setup-1.1.0.exe" >/dev/null
ls -l "$demo"/QOR-Setup-*.exe | awk '{print "  " $5 " bytes  " $9}'

# prefix.sh gives the prefix shell folders of its own and turns Wine's menu builder off, so the
# demo's shortcuts stay inside build/demo and the host's menus and home are left alone.
export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
step "making a fresh Wine prefix"
tests/wine/prefix.sh up "$WINEPREFIX" >/dev/null
trap 'tests/wine/prefix.sh down "$WINEPREFIX" >/dev/null 2>&1 || true' EXIT
# No WebView2 runtime can run under Wine; the demo records one as present, as an installed
# runtime does, so that the silent install does not set out to fetch Microsoft's bootstrapper.
wine reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
install_dir="$user_dir/AppData/Local/QOR"
log="$user_dir/AppData/Local/ru.verrin.overlay/logs/setup.log"

run() {  # run EXE ARGS...: runs a Windows program, prints its exit code
  local code=0
  wine "$@" </dev/null >/dev/null 2>&1 || code=$?
  echo "  exit code: $code"
}
show_copy() {
  echo "  files in $install_dir:"
  (cd "$install_dir" 2>/dev/null && find . -type f | sort | sed 's|^\./|    |') || echo "    (no folder)"
  echo "  uninstall entry:"
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR' 2>/dev/null \
    | tr -d '\r' | grep -E 'DisplayVersion|InstallLocation|QuietUninstallString' | sed 's/^ */    /' \
    || echo "    (none)"
  echo "  shortcuts:"
  find "$user_dir" -name 'QOR.lnk' 2>/dev/null | sed "s|$user_dir/|    |" | grep . || echo "    (none)"
}

step "installing 1.0.0 silently: QOR-Setup-1.0.0.exe /S"
run "$demo/QOR-Setup-1.0.0.exe" /S
show_copy

step "upgrading to 1.1.0 silently: QOR-Setup-1.1.0.exe /S"
run "$demo/QOR-Setup-1.1.0.exe" /S
show_copy
echo "  base/charters.txt now says: $(cat "$install_dir/base/charters.txt" 2>/dev/null)"

step "uninstalling with the installed uninstall.exe /S"
run "$install_dir/uninstall.exe" /S
# uninstall.exe and the folder go after the process has ended (a delayed cmd.exe).
for _ in $(seq 1 60); do [ -e "$install_dir" ] || break; sleep 0.5; done
show_copy

step "the setup's log ($log)"
sed 's/^/  /' "$log"
