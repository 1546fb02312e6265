#!/usr/bin/env bash
# make_samples.sh OUTDIR: signatures made by the real minisign CLI for the signature tests.
# One file of 2.5 MiB (so the stored-file check reads more than one 1 MiB block), signed with
# the committed test key and with a key made here, in the forms the tests refuse or accept.
# Each NAME.minisig also gets NAME.txt: its base64, as latest.json carries it.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"
cp "$here/test-updater.pub" test.pub
minisign -G -W -p fresh.pub -s fresh.key >/dev/null
head -c 2621440 /dev/urandom >file.bin

comment=$'timestamp:1765000000\tfile:QOR-Setup.exe\tversion:1.2.3'
sign() {  # sign NAME KEY [minisign options...]
  local name=$1 key=$2
  shift 2
  minisign -S -s "$key" -m file.bin -x "$name.minisig" "$@" >/dev/null
}
sign good "$here/test-updater.key" -t "$comment"
sign fresh-good fresh.key -t "$comment"
sign legacy "$here/test-updater.key" -l -t "$comment"
sign no-version "$here/test-updater.key" -t $'timestamp:1765000000\tfile:QOR-Setup.exe'
sign other-version "$here/test-updater.key" -t $'timestamp:1765000000\tfile:QOR-Setup.exe\tversion:1.2.4'
# "version:" inside other fields before the real one: only a field that starts with it counts.
sign version-inside "$here/test-updater.key" -t $'xversion:2.0\tfile:old-version:9\tversion:1.2.3'
# The legacy form made with another key: the key is what is reported.
sign fresh-legacy fresh.key -l -t "$comment"

# Tampered copies of the good signature, each still well-formed.
python3 - <<'PY'
import base64
lines = open("good.minisig", "rb").read().split(b"\n")
def write(name, ls):
    open(name + ".minisig", "wb").write(b"\n".join(ls))
raw = bytearray(base64.b64decode(lines[1]))
raw[40] ^= 0x01  # inside the Ed25519 signature
write("flipped-signature", [lines[0], base64.b64encode(bytes(raw)), *lines[2:]])
write("flipped-comment", [lines[0], lines[1], lines[2].replace(b"version:1.2.3", b"version:1.2.4"), *lines[3:]])
write("crlf", [l + b"\r" if l else l for l in lines])
PY

for sig in *.minisig; do
  base64 -w0 "$sig" >"${sig%.minisig}.txt"
done
rm -f fresh.key
