#!/usr/bin/env bash
# prefix.sh up|down PREFIX: makes a fresh Wine prefix for one test run, with the null graphics
# driver and a kept-alive wineserver, or stops that server again.
#
# The wineserver inherits the standard streams of the wine command that starts it and
# outlives it, so a runner reading that command's output would wait for the server. Starting
# the server first, detached with its streams on /dev/null, avoids that.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
case "$action" in
  up)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    setsid wineserver -p </dev/null >/dev/null 2>&1 &
    wineboot -i >/dev/null 2>&1
    # Windows exist without a display; message boxes then wait for an answer forever, which
    # the tests give through the message-box helper.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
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
