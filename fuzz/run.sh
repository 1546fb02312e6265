#!/usr/bin/env bash
# run.sh FUZZER WORKDIR SEEDS SECONDS: one bounded libFuzzer run. The working corpus starts
# from the checked-in seeds, and a dictionary SEEDS.dict beside the seed folder, when there is
# one, gives the mutator whole tokens; any crash fails the test and leaves its input in WORKDIR.
set -euo pipefail
fuzzer=$1 work=$2 seeds=$3 seconds=$4
dict=()
[ -f "$seeds.dict" ] && dict=(-dict="$seeds.dict")
rm -rf "$work"; mkdir -p "$work/corpus"
[ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus/" 2>/dev/null || true
cd "$work"
exec "$fuzzer" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 corpus >fuzz.log 2>&1 \
  || { tail -40 fuzz.log; exit 1; }
