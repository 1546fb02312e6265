# Sourced by run.sh and install_run.sh (which set work and native): the mixed data set of about
# 1 GiB in $work/product and its installer $work/QOR-Setup.exe, each made once, its size in
# bytes, mbps SECONDS (its MB/s in that time), and pack_data_set SETUP OUT, which packs the data
# set with the settings every figure uses.
pack_data_set() {
  "$native/pack" full --setup "$1" --from "$work/product" --version 1.0.0 --out "$2" \
    --floats 'model/*.bin=4096' --level 9 --window-log 23 >/dev/null
}
if [ ! -f "$work/product.done" ]; then
  rm -rf "$work/product"
  "$native/bench/unpack_bench" make-data "$work/product"
  touch "$work/product.done"
fi
installer=$work/QOR-Setup.exe
if [ ! -f "$installer" ]; then
  # Any executable image does: unpacking never runs it.
  head -c 1048576 /dev/zero > "$work/bare.exe"
  pack_data_set "$work/bare.exe" "$installer"
fi
bytes=$(find "$work/product" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / 1e6 / s }'; }
