#!/usr/bin/env bash
# patch.sh: what byte-level patches in lean updates save and cost (not a test). Three changes
# between an old and a new product folder, each made once in $QOR_BENCH_DIR/patch:
#   exe    qor.exe: pack.exe of this repository built for Windows (mingw, stripped), then built
#          again after a one-line addition to one function (its progress line shows GB);
#   model  model/weights.bin: a 4 KiB header and float32 weights (normal, seeded); the new
#          version has 1 % of its floats changed (seeded, spread over the whole file);
#   docs   docs/: text and markup files taken from /usr/share/doc (a few hundred); the new
#          version has a few of them edited (a sentence changed, a paragraph added).
# For each: the full installer of the new version, today's lean update (`--no-patch`: every
# changed file whole) and the patched lean update, all made with build/win/setup.exe; their
# sizes and the ratios patched/whole-lean and patched/full. Then, in rounds, the time and peak
# memory to apply each lean update: natively `pack extract --bases` against the old folder, and
# under Wine `setup.exe /S` installing it over an installed old version (a fresh copy of that
# install each round). Every applied result is compared with the new folder.
#
# Environment: QOR_BENCH_DIR (default /tmp/qor-bench; never the repository), QOR_BENCH_OUT (where
# extracts and installs are written; default the bench folder), QOR_NATIVE_BUILD (default
# build/native), QOR_WIN_BUILD (default build/win), QOR_BENCH_LEVEL (default 19),
# QOR_BENCH_ROUNDS (native rounds, default 5), QOR_BENCH_WINE_ROUNDS (default 3),
# QOR_BENCH_ONLY (a subset of "exe model docs"), QOR_BENCH_NO_WINE=1 (sizes and native only).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
work=${QOR_BENCH_DIR:-/tmp/qor-bench}
out=${QOR_BENCH_OUT:-$work}/patch-out
native=${QOR_NATIVE_BUILD:-$root/build/native}
win=${QOR_WIN_BUILD:-$root/build/win}
level=${QOR_BENCH_LEVEL:-19}
rounds=${QOR_BENCH_ROUNDS:-5}
wine_rounds=${QOR_BENCH_WINE_ROUNDS:-3}
scenarios=${QOR_BENCH_ONLY:-exe model docs}
data=$work/patch
mkdir -p "$data" "$out"
setup=$win/setup.exe
key=$root/tests/signatures/test-updater.key
floats=(--floats 'model/*.bin=4096')

# --- the data ----------------------------------------------------------------------------------

# exe: a copy of this repository's sources at HEAD, its Windows pack.exe built, one line added
# to one function of tools/pack/terminal/progress_line.cpp (amounts of 1 GB and more shown in GB; code and
# a string that shift what follows them in the image), built again. The copy keeps the repository's layout, so
# that with ccache most objects come from the cache (paths are made relative to the copy).
make_exe() {
  local src=$data/exe-src
  rm -rf "$src" "$data/exe-old" "$data/exe-new"
  mkdir -p "$src/build/_deps" "$data/exe-old" "$data/exe-new"
  git -C "$root" archive HEAD | tar -x -C "$src"
  git -C "$root" rev-parse --short HEAD >"$data/exe-commit.txt"
  cp -a "$root/build/_deps/zstd-napi" "$src/build/_deps/"
  ln -s "$root/page/node_modules" "$src/page/node_modules"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1 SOURCE_DATE_EPOCH=1765000000
  cmake -S "$src" -B "$src/build/win" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" "${launcher[@]}" >/dev/null
  cmake --build "$src/build/win" --target pack -j 2 >/dev/null
  x86_64-w64-mingw32-strip -o "$data/exe-old/qor.exe" "$src/build/win/pack.exe"
  local file=$src/tools/pack/terminal/progress_line.cpp
  grep -q '  return printed("%.1f of %.1f MB"' "$file"
  sed -i '/  return printed("%.1f of %.1f MB"/i\  if (total >= 1000000000) return printed("%.2f of %.2f GB", in(done, 1e9), in(total, 1e9));' "$file"
  grep -q "%.2f of %.2f GB" "$file"
  cmake --build "$src/build/win" --target pack -j 2 >/dev/null
  x86_64-w64-mingw32-strip -o "$data/exe-new/qor.exe" "$src/build/win/pack.exe"
  unset CCACHE_BASEDIR CCACHE_NOHASHDIR SOURCE_DATE_EPOCH
  rm -rf "$src"
}

# model: 4096-byte header, then 10 Mi float32 weights drawn from N(0, 0.02); the new version
# moves 1 % of them (chosen at random) by N(0, 0.002).
make_model() {
  rm -rf "$data/model-old" "$data/model-new"
  mkdir -p "$data/model-old/model" "$data/model-new/model"
  python3 - "$data/model-old/model/weights.bin" "$data/model-new/model/weights.bin" <<'EOF'
import array, random, sys
rng = random.Random(20261214)
n = 10 * 1024 * 1024
header = b"QORMODEL" + bytes(4096 - 8)
w = array.array("f", (rng.gauss(0.0, 0.02) for _ in range(n)))
with open(sys.argv[1], "wb") as f:
    f.write(header); w.tofile(f)
for i in rng.sample(range(n), n // 100):
    w[i] += rng.gauss(0.0, 0.002)
with open(sys.argv[2], "wb") as f:
    f.write(header); w.tofile(f)
EOF
}

# docs: every 2nd text or markup file of 1 KiB to 256 KiB under /usr/share/doc whose path
# Windows can hold (up to 400 files); in the new version, three files have a sentence changed
# and two a paragraph added, in their middle (seeded choice).
make_docs() {
  rm -rf "$data/docs-old" "$data/docs-new"
  mkdir -p "$data/docs-old/docs"
  (cd /usr/share/doc && find . -type f \( -name '*.txt' -o -name '*.md' -o -name '*.html' -o -name '*.rst' \
    -o -name 'README*' -o -name 'NEWS' -o -name 'TODO' \) ! -name '*.gz' -size +1k -size -256k |
    sed 's|^\./||' | LC_ALL=C sort | grep -E '^[A-Za-z0-9._+/-]+$' | awk 'NR % 2 == 1' | head -n 400 |
    while read -r f; do
      mkdir -p "$data/docs-old/docs/$(dirname "$f")"
      cp "$f" "$data/docs-old/docs/$f"
    done)
  cp -a "$data/docs-old" "$data/docs-new"
  python3 - "$data/docs-new" <<'EOF'
import pathlib, random, sys
rng = random.Random(1214)
files = sorted(p for p in pathlib.Path(sys.argv[1]).rglob("*") if p.is_file())
for k, p in enumerate(rng.sample(files, 5)):
    lines = p.read_text(encoding="utf-8", errors="surrogateescape").split("\n")
    mid = len(lines) // 2
    if k < 3:  # a sentence changed: the first line from the middle on that has words
        at = next((i for i in range(mid, len(lines)) if len(lines[i].split()) > 3), mid)
        words = lines[at].split(" ")
        words[len(words) // 2] = "revised"
        lines[at] = " ".join(words) + " This was changed for version 1.1.0."
    else:  # a paragraph added
        lines[mid:mid] = ["", "Version 1.1.0 adds a note here: the settings are now kept per user, and the",
                          "previous per-machine file is read once and then left alone. See the changes",
                          "file for the full list of what moved.", ""]
    p.write_text("\n".join(lines), encoding="utf-8", errors="surrogateescape")
    print("edited", p.relative_to(sys.argv[1]))
EOF
}

for s in $scenarios; do
  if [ ! -f "$data/$s.done" ]; then
    echo "making the $s data (once)"
    "make_$s" >"$data/$s-made.txt"
    touch "$data/$s.done"
  fi
done

# --- the installers -------------------------------------------------------------------------------

# sign FILE VERSION: a minisign signature as the maker's release makes it, with the test key.
sign() {
  minisign -S -s "$key" -x "$1.minisig" -m "$1" \
    -t "$(printf 'timestamp:1700000000\tfile:%s\thashed\tversion:%s' "$(basename "$1")" "$2")" \
    </dev/null >/dev/null
}

# Installers are made again when setup.exe, pack or the data are newer than them.
: >"$work/patch-make.txt"
for s in $scenarios; do
  d=$data/$s
  if [ ! -f "$d-patched.exe" ] || [ "$d-patched.exe" -ot "$setup" ] || [ "$d-patched.exe" -ot "$native/pack" ] ||
    [ "$d-patched.exe" -ot "$data/$s.done" ]; then
    common=(--setup "$setup" "${floats[@]}" --level "$level" --quiet)
    "$native/pack" full "${common[@]}" --from "$d-old" --version 1.0.0 --out "$d-old-full.exe"
    "$native/pack" full "${common[@]}" --from "$d-new" --version 1.1.0 --out "$d-full.exe"
    sign "$d-full.exe" 1.1.0
    lean=("$native/pack" lean "${common[@]}" --old "$d-old" --from "$d-new" --version 1.1.0
      --full-url "https://localhost/qor/$(basename "$d-full.exe")" --full-signature "$d-full.exe.minisig"
      --full-file "$d-full.exe")
    echo "$s-whole $(measure "${lean[@]}" --no-patch --out "$d-whole.exe")" >"$d-make.txt"
    echo "$s-patched $(measure "${lean[@]}" --out "$d-patched.exe")" >>"$d-make.txt"
    grep -h 'lean update' "$work/run.txt" >"$d-summary.txt" || true
  fi
  cat "$d-make.txt" >>"$work/patch-make.txt"
done

size() { stat -c %s "$1"; }
bare=$(size "$setup")
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
changed_bytes() {
  (cd "$2" && find . -type f | while read -r f; do cmp -s "$f" "$1/$f" || stat -c %s "$f"; done) |
    awk '{ s += $1; n++ } END { printf "%d %d\n", s, n }'
}

echo "level $level; bare setup.exe $bare bytes (every installer below includes it); MB = 10^6 bytes"
[ -f "$data/exe-commit.txt" ] && echo "exe: pack.exe of commit $(cat "$data/exe-commit.txt"), stripped"
printf '%-6s %11s %11s %6s %11s %11s %11s %7s %7s  %s\n' data new_bytes changed files full lean_whole \
  lean_patch p/whole p/full "installer sizes"
for s in $scenarios; do
  d=$data/$s
  read -r cb cn < <(changed_bytes "$d-old" "$d-new")
  f=$(size "$d-full.exe") w=$(size "$d-whole.exe") p=$(size "$d-patched.exe")
  printf '%-6s %11s %11s %6s %11s %11s %11s %7s %7s\n' "$s" "$(folder_bytes "$d-new")" "$cb" "$cn" "$f" "$w" "$p" \
    "$(ratio "$p" "$w")" "$(ratio "$p" "$f")"
  printf '%-6s %11s %11s %6s %11s %11s %11s %7s %7s  %s\n' "" "" "" "" $((f - bare)) $((w - bare)) $((p - bare)) \
    "$(ratio $((p - bare)) $((w - bare)))" "$(ratio $((p - bare)) $((f - bare)))" "payloads (minus setup.exe)"
done
# parts FILE: the index's and the data's bytes in an installer's payload.
parts() { "$native/pack" inspect "$1" | sed -n 's/^image: [0-9]* bytes; index: \([0-9]*\) bytes; data: \([0-9]*\) bytes$/\1 \2/p'; }
echo "payloads in parts (bytes): the index (names, sizes, digests of carried and kept files) and the data"
for s in $scenarios; do
  read -r wi wd < <(parts "$data/$s-whole.exe")
  read -r pi pd < <(parts "$data/$s-patched.exe")
  printf '  %-6s whole: index %8s data %10s   patched: index %8s data %10s   data p/whole %s\n' "$s" "$wi" "$wd" \
    "$pi" "$pd" "$(ratio "$pd" "$wd")"
done
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
made() { median_of "$work/patch-make.txt" "$1" "$2"; }
echo "making each lean update (pack lean, natively, one run when they were last made; seconds and peak MiB):"
for s in $scenarios; do
  printf '  %-6s whole %7s s %7s MiB   patched %7s s %7s MiB   %s\n' "$s" "$(made "$s-whole" 2)" \
    "$(mib "$(made "$s-whole" 3)")" "$(made "$s-patched" 2)" "$(mib "$(made "$s-patched" 3)")" \
    "$(cat "$data/$s-summary.txt" 2>/dev/null)"
done

# --- applying them -----------------------------------------------------------------------------

# check_applied WANTED FOLDER WHAT [BASES]: every file of the folder WANTED is in FOLDER with the
# same bytes; with BASES (an extract, which writes the carried files only), a file FOLDER lacks
# must be in BASES with the wanted bytes (kept).
check_applied() {
  local wanted=$1 folder=$2 what=$3 bases=${4:-} f
  (cd "$wanted" && find . -type f) | while read -r f; do
    if [ -f "$folder/$f" ]; then
      cmp -s "$wanted/$f" "$folder/$f" || { echo "$what: $f differs from $wanted" >&2; exit 1; }
    elif [ -n "$bases" ]; then
      cmp -s "$wanted/$f" "$bases/$f" || { echo "$what: $f neither carried nor kept" >&2; exit 1; }
    else
      echo "$what: $f missing" >&2; exit 1
    fi
  done
}

: >"$work/patch-apply.txt"
for s in $scenarios; do
  d=$data/$s
  cat "$d-whole.exe" "$d-patched.exe" >/dev/null && find "$d-old" -type f -exec cat {} + >/dev/null
  for ((r = 1; r <= rounds; r++)); do
    for kind in whole patched; do
      rm -rf "$out/extract"
      mkdir -p "$out/extract"
      echo "$s-$kind-extract $(measure "$native/pack" extract "$d-$kind.exe" --to "$out/extract" --bases "$d-old" \
        --quiet)" >>"$work/patch-apply.txt"
      check_applied "$d-new" "$out/extract" "extract of $s, $kind" "$d-old"
    done
  done
done
rm -rf "$out/extract"

if [ "${QOR_BENCH_NO_WINE:-}" != 1 ]; then
  wine_prefix "$work/patch-wineprefix"
  # No WebView2 runtime runs under Wine; recorded as present so that the silent install goes on.
  wine reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
    /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1
  target=$out/installed
  for s in $scenarios; do
    d=$data/$s
    # The old version, installed once by its own full installer and kept aside; each round
    # starts from a copy of it.
    rm -rf "$target" "$out/$s-old-installed"
    wine "$d-old-full.exe" /S /NS "/D=$(winpath "$target")" >/dev/null 2>&1
    check_applied "$d-old" "$target" "install of the old $s version"
    mv "$target" "$out/$s-old-installed"
    for ((r = 1; r <= wine_rounds; r++)); do
      for kind in whole patched; do
        rm -rf "$target"
        cp -a "$out/$s-old-installed" "$target"
        echo "$s-$kind-wine $(measure wine "$d-$kind.exe" /S /NS "/D=$(winpath "$target")")" \
          >>"$work/patch-apply.txt"
        check_applied "$d-new" "$target" "setup.exe /S of $s, $kind"
      done
    done
    rm -rf "$target" "$out/$s-old-installed"
  done
fi

applied() { median_of "$work/patch-apply.txt" "$1" "$2"; }
echo "applying each lean update (seconds and peak MiB; median of $rounds natively, $wine_rounds under Wine):"
printf '  %-6s %-22s %17s %17s %8s\n' data how whole patched p/whole
for s in $scenarios; do
  for how in extract wine; do
    [ -n "$(applied "$s-whole-$how" 2)" ] || continue
    case $how in extract) name="pack extract --bases" ;; wine) name="setup.exe /S, Wine" ;; esac
    printf '  %-6s %-22s %7s s %5s MiB %7s s %5s MiB %8s\n' "$s" "$name" \
      "$(applied "$s-whole-$how" 2)" "$(mib "$(applied "$s-whole-$how" 3)")" \
      "$(applied "$s-patched-$how" 2)" "$(mib "$(applied "$s-patched-$how" 3)")" \
      "$(ratio "$(applied "$s-patched-$how" 2)" "$(applied "$s-whole-$how" 2)")"
  done
done
