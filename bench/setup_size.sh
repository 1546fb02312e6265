#!/usr/bin/env bash
# setup_size.sh: what each library brings to the bare setup.exe (not a test). Links setup.exe
# once more with a linker map, beside the build (build/win/setup-size/), and sums the sizes of
# the code and data sections the map lists per library, largest first; then the same for the
# largest members of the largest library. Needs build/win.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${QOR_WIN_BUILD:-$root/build/win}
out=$win/setup-size
mkdir -p "$out"
cd "$win"
# The link command of setup.exe, writing its image and a map into $out instead.
cmd=$(ninja -t commands setup.exe | tail -1)
cmd=${cmd/-o setup.exe/-o $out/setup.exe -Wl,-Map=$out/setup.map}
cmd=${cmd/-Wl,--out-implib,src\/main\/libsetup.dll.a/}
eval "$cmd"
echo "setup.exe: $(stat -c %s "$out/setup.exe") bytes (the build's: $(stat -c %s setup.exe))"
python3 - "$out/setup.map" <<'PY'
import collections, re, sys
per_library, per_member = collections.Counter(), collections.defaultdict(collections.Counter)
# " .text.name  0xADDRESS  0xSIZE  origin", or the name alone with the rest on the next line
# when the name is long.
pattern = re.compile(r"^ \.(text|rdata|data|pdata|xdata|eh_frame)\S*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)")
name_alone = re.compile(r"^ \.(text|rdata|data|pdata|xdata|eh_frame)\S*$")
pending = None
# Only what the image holds: the map first lists the input sections the linker discarded (the
# duplicates of inline functions and, with --gc-sections, everything unreferenced).
in_image = False
for line in open(sys.argv[1], errors="replace"):
    line = line.rstrip("\n")
    if not in_image:
        in_image = line.startswith("Linker script and memory map")
        continue
    if pending is not None:
        line, pending = pending + " " + line.strip(), None
    elif name_alone.match(line):
        pending = line
        continue
    m = pattern.match(line)
    if not m:
        continue
    size, origin = int(m.group(2), 16), m.group(3)
    member = re.search(r"\((.*)\)$", origin)
    library = re.sub(r"\(.*\)$", "", origin).rsplit("/", 1)[-1]
    per_library[library] += size
    per_member[library][member.group(1) if member else library] += size
total = sum(per_library.values())
print(f"{'bytes':>9}  share  library (code and data sections in the map: {total} bytes)")
for library, size in per_library.most_common(15):
    print(f"{size:>9}  {100 * size / total:4.1f}%  {library}")
largest = per_library.most_common(1)[0][0]
print(f"\nlargest members of {largest}:")
for member, size in per_member[largest].most_common(10):
    print(f"{size:>9}  {member}")
PY
