# Sourced by the benchmark scripts (which set root): the helpers they all use.

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# How a host path appears to a Windows program under Wine (drive Z: is the root).
winpath() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }

# Makes a fresh Wine prefix at $1 for this run and takes it down when the script ends.
wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all
  "$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
  trap '"$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null 2>&1 || true' EXIT
}
