#!/usr/bin/env bash
# shell_folders_test.sh PROBE: fails when a shell folder of the test prefix resolves outside the
# prefix (Wine links Desktop, Documents and others to the host user's home by default), when one
# is missing (Wine would link it again on demand), or when any link is left under the prefix's
# users folder.
set -uo pipefail
: "${WINEPREFIX:?run inside the wine fixture}"
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath "$WINEPREFIX")
lines=$("$here/run.sh" "$1")
code=$?
fail=0
if [[ $code != 0 || -z "$lines" ]]; then
  echo "FAIL the probe could not resolve every shell folder (exit $code)"
  fail=1
fi
count=0
while IFS=$'\t' read -r name windows host; do
  [[ -n "$name" ]] || continue
  count=$((count + 1))
  if [[ "$host" == "?" ]]; then
    echo "FAIL $name: not resolved (a missing folder, which Wine would link to the host again)"
    fail=1
    continue
  fi
  resolved=$(realpath -m -- "$host")
  if [[ "$resolved" != "$prefix"/* ]]; then
    echo "FAIL $name: $windows resolves to $resolved, outside the prefix"
    fail=1
  elif [[ ! -d "$host" ]]; then
    echo "FAIL $name: $windows is missing; Wine would link it to the host again"
    fail=1
  fi
done <<<"$lines"
while IFS= read -r -d '' link; do
  echo "FAIL link left in the prefix: $link -> $(readlink -- "$link")"
  fail=1
done < <(find "$prefix/drive_c/users" -type l -print0)
[[ $fail == 0 ]] && echo "$count shell folders, all inside $prefix"
exit $fail
