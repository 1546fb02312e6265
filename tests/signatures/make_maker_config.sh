#!/usr/bin/env bash
# make_maker_config.sh OUTDIR: a product configuration like the maker's, for building the
# release profile in the tests: the test configuration with its updater key replaced by a
# key made here. The secret half is deleted at once: nothing can be signed for this build.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/maker.pub" -s "$work/maker.key" >/dev/null
rm -f "$work/maker.key"
python3 - "$here/product-config.test.json" "$work/maker.pub" "$out/product-config.json" <<'PY'
import base64, json, sys
config = json.load(open(sys.argv[1]))
config["plugins"]["updater"]["pubkey"] = base64.b64encode(open(sys.argv[2], "rb").read()).decode()
open(sys.argv[3], "w").write(json.dumps(config, indent=2) + "\n")
PY
