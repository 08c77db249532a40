#!/usr/bin/env bash
# Builds the benchmarks (preset "bench") and runs them twice, REPETITIONS times each (default 5,
# one process each): on all CPUs, then pinned to one CPU (taskset -c 0), where hand-offs
# between threads are cheap and the CPU each operation costs dominates. Prints one table per run
# (bench/report.py): each operation's medians with their ratios to the baselines of the same run,
# its targets and whether they are met. Extra arguments go to the benchmark program (e.g.
# --benchmark_filter=Write).
set -euo pipefail
cd "$(dirname "$0")/.."
REPETITIONS=${REPETITIONS:-5}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset bench "${launcher[@]}" >&2
cmake --build --preset bench --target lbpmx_bench >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # run NAME [COMMAND PREFIX...]: REPETITIONS runs of the program into $work/NAME-N.json
  local name=$1; shift
  local i
  # One process a repetition: within one process, Google Benchmark's statistics abort when the
  # repetitions of a threaded benchmark ran different iteration counts.
  for i in $(seq "$REPETITIONS"); do
    if ! "$@" build/bench/bin/lbpmx_bench --benchmark_min_time=0.5 \
      --benchmark_out="$work/$name-$i.json" --benchmark_out_format=json "${args[@]}" >"$work/$name.log" 2>&1; then
      cp "$work/$name.log" "build/bench/failed-run-$name.log"
      echo "the benchmark program failed (whole output in build/bench/failed-run-$name.log):" >&2
      grep -iE "error|failed" "$work/$name.log" | tail -n 5 >&2
      exit 1
    fi
  done
}
args=("$@")
echo "load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPU(s)"
echo
run all
python3 bench/report.py "$work"/all-*.json "All CPUs"
echo
run one taskset -c 0
python3 bench/report.py "$work"/one-*.json "Pinned to one CPU (taskset -c 0)"
