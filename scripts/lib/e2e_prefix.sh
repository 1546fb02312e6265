# Sourced by the scripts that drive the real setup.exe outside CTest (upgrade-model.sh,
# powerloss.sh): e2e_prefix DIR checks that the programs are built, points the end-to-end
# harness's variables at them and at DIR/work, and brings up a fresh Wine prefix in DIR that is
# taken down again when the script ends. Needs $root, the repository's root.
e2e_prefix() {
  local dir=$1 f
  export QOR_SETUP=${QOR_SETUP:-$root/build/win/setup.exe}
  export QOR_PACK=${QOR_PACK:-$root/build/native/pack}
  export QOR_DOUBLE=${QOR_DOUBLE:-$root/build/win/tests/windows/qor_double.exe}
  export QOR_ANSWER_BOX=${QOR_ANSWER_BOX:-$root/build/win/tests/e2e/answer_box.exe}
  for f in "$QOR_SETUP" "$QOR_PACK" "$QOR_DOUBLE"; do
    [ -f "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 2; }
  done
  export QOR_WORK="$dir/work"
  export WINEPREFIX="$dir/wineprefix"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$WINEPREFIX-home"
  mkdir -p "$dir"
  "$root/tests/wine/prefix.sh" up "$WINEPREFIX" >/dev/null
  trap '"$root/tests/wine/prefix.sh" down "$WINEPREFIX" >/dev/null' EXIT
}
