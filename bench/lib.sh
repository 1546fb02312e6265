# Sourced by the benchmark scripts (which set root): the helpers they all use.

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# median_of FILE WHO N: the median of field N over the lines of FILE whose first field is WHO.
median_of() { awk -v w="$2" -v c="$3" '$1 == w { print $c }' "$1" | median; }

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# measure COMMAND...: runs it once and prints "seconds peak_KiB" (its output goes to $work/run.txt,
# carriage returns dropped). Each contender starts with no dirty pages of the one before it left
# to write back.
measure() {
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" | tr -d '\r' >"$work/run.txt"
  tail -n 1 "$work/time.txt"  # time writes a line of its own first when the exit code is not 0
}

# How a host path appears to a Windows program under Wine (drive Z: is the root).
winpath() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }

# Makes a fresh Wine prefix at $1 for this run and takes it down when the script ends.
wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  "$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
  trap '"$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null 2>&1 || true' EXIT
}
