#!/usr/bin/env bash
# prefix.sh up|down PREFIX: makes a fresh Wine prefix for one test run, with the null graphics
# driver, shell folders of its own and a kept-alive wineserver, or stops that server again.
#
# The wineserver inherits the standard streams of the wine command that starts it and
# outlives it, so a runner reading that command's output would wait for the server. Starting
# the server first, detached with its streams on /dev/null, avoids that.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# No Mono or Gecko install prompts, and no menu builder: from the very first boot on, Wine would
# otherwise write menu entries, file associations and icons into the host user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's commands here run with a home folder of their own beside the prefix, empty at the start:
# whatever Wine would write into a home lands there, where host_untouched.sh finds it.
wine_home="${WINEPREFIX%/}-home"
export HOME="$wine_home"

# Wine links Desktop, Documents, Downloads, Music, Pictures, Videos and Templates to the host
# user's home (or its XDG folders), so a shortcut made in the prefix would land there. Each link
# becomes an empty folder inside the prefix. Only the link itself is removed, never what it
# points at. Wine puts a link back only where the folder is missing, so the folders must stay.
own_shell_folders() {
  local users="$WINEPREFIX/drive_c/users" link
  while IFS= read -r -d '' link; do
    rm -- "$link"
    mkdir -- "$link"
  done < <(find "$users" -type l -print0)
}

case "$action" in
  up)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$wine_home"
    mkdir -p "$WINEPREFIX" "$wine_home"
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    wineboot -i >/dev/null 2>&1
    own_shell_folders
    # Windows exist without a display; message boxes then wait for an answer forever, which
    # the tests give through the message-box helper.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    # The menu builder stays off for every later wine command in this prefix, whatever its
    # environment says (an empty override means disabled).
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d '' /f >/dev/null 2>&1
    # A program that crashes ends with winedbg's backtrace on its standard error, instead of a
    # crash dialog that nobody can answer without a display and that holds the test until its
    # time-out.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    # The desktop process that wineboot started keeps the driver it was born with: restart the
    # server so that the next desktop comes up with the null driver.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    # Boot the prefix's services (services.exe, winedevice.exe, ...) here, with closed streams:
    # otherwise the first test starts them and they hold that test's output pipe open.
    wineboot </dev/null >/dev/null 2>&1
    echo "wine prefix ready at $WINEPREFIX"
    ;;
  down)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: prefix.sh up|down PREFIX" >&2
    exit 2
    ;;
esac
