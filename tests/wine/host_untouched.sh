#!/usr/bin/env bash
# host_untouched.sh PREFIX: runs after every Wine test of the run and the prefix's shutdown.
# Fails when anything was written into the home folder that the Wine tests are given (PREFIX-home,
# made empty by prefix.sh): a shortcut through a shell folder linked to the home, the menu
# builder's entries, a cache of Wine or of another program a test started. With the user's own
# home it would have landed there. Fails too when a link to the host appeared under the prefix's
# users folder meanwhile.
set -uo pipefail
prefix=${1%/}
home="$prefix-home"
fail=0
if [[ ! -d "$home" ]]; then
  echo "FAIL no home folder $home: was the prefix made by prefix.sh?"
  exit 1
fi
written=$(cd "$home" && find . -mindepth 1 | sort)
if [[ -n "$written" ]]; then
  echo "FAIL written into the Wine tests' home folder $home (it would have been the user's home):"
  echo "$written" | head -n 50
  fail=1
fi
links=$(find "$prefix/drive_c/users" -type l 2>/dev/null)
if [[ -n "$links" ]]; then
  echo "FAIL links to the host under the prefix's users folder:"
  echo "$links"
  fail=1
fi
[[ $fail == 0 ]] && echo "nothing written outside the prefix's own folders"
exit $fail
