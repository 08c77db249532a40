#!/usr/bin/env bash
# Keeps the benchmarks from rotting: builds them (preset "bench") and runs every benchmark once
# with a tiny count (a few connect cycles for the gateway), then fails when the program fails or
# any benchmark reported an error. No speed is judged here; scripts/bench.sh measures.
set -uo pipefail
cd "$(dirname "$0")/../.."
launcher=(); command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
if ! cmake --preset bench "${launcher[@]}" >"$log/configure.log" 2>&1 \
   || ! cmake --build --preset bench -j2 --target lbpmx_bench >"$log/build.log" 2>&1; then
  echo "the benchmarks did not build:"; tail -n 40 "$log/configure.log" "$log/build.log"; exit 1
fi
LBBENCH_CYCLES=3 timeout 600 build/bench/bin/lbpmx_bench --benchmark_min_time=0.001 --benchmark_repetitions=1 \
  --benchmark_out="$log/run.json" --benchmark_out_format=json >"$log/run.log" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { echo "the benchmark program failed (exit $rc):"; tail -n 40 "$log/run.log"; exit 1; }
python3 - "$log/run.json" <<'PY' || exit 1
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
failed = [b["name"] + ": " + b.get("error_message", "") for b in runs if b.get("error_occurred")]
for line in failed:
    print("benchmark failed:", line)
print("%d benchmark runs, %d failed" % (len(runs), len(failed)))
sys.exit(1 if failed or not runs else 0)
PY
echo "benchmarks check passed"
