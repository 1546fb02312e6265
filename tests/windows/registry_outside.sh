#!/usr/bin/env bash
# registry_outside.sh PROBE: runs the registry probe in the test prefix, then reads what it
# wrote with Wine's reg.exe and compares types and data.
set -uo pipefail
: "${WINEPREFIX:?run inside the wine fixture}"
wine "$1" </dev/null >/dev/null 2>&1 || { echo "probe failed: $?"; exit 1; }
fail=0
expect() {  # key, value switch, type, data
  local line
  line=$(wine reg query "$1" $2 </dev/null 2>/dev/null | tr -d '\r' | grep -E "^\s+\S*\s+$3\s" | head -n1)
  local want="$3    $4"
  if [[ "$line" != *"$want" ]]; then
    echo "FAIL $1 $2: got '$line', want '... $want'"
    fail=1
  fi
}
U='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR'
expect 'HKCU\Software\verrin\QOR' '/ve' REG_SZ 'C:\Games\My QOR'
expect "$U" '/v DisplayName' REG_SZ 'QOR'
expect "$U" '/v DisplayIcon' REG_SZ '"C:\Games\My QOR\qor.exe"'
expect "$U" '/v DisplayVersion' REG_SZ '1.4.0'
expect "$U" '/v Publisher' REG_SZ 'Verrin'
expect "$U" '/v InstallLocation' REG_SZ 'C:\Games\My QOR'
expect "$U" '/v UninstallString' REG_SZ '"C:\Games\My QOR\uninstall.exe"'
expect "$U" '/v QuietUninstallString' REG_SZ '"C:\Games\My QOR\uninstall.exe" /S'
expect "$U" '/v NoModify' REG_DWORD '0x1'
expect "$U" '/v NoRepair' REG_DWORD '0x1'
expect "$U" '/v EstimatedSize' REG_DWORD '0xffffffff'
expect 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' '/v QOR' REG_SZ '"C:\Games\My QOR\qor.exe"'
expect 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' '/v QOR' REG_BINARY '020000000000000000000000'
wine reg delete 'HKCU\Software\verrin' /f </dev/null >/dev/null 2>&1
wine reg delete "$U" /f </dev/null >/dev/null 2>&1
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v QOR /f </dev/null >/dev/null 2>&1
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' /f </dev/null >/dev/null 2>&1
[[ $fail == 0 ]] && echo "registry read from outside: all values as written"
exit $fail
