#!/usr/bin/env bash
# Builds the bench preset's kvo_bench_cpp and runs it pinned to one core:
# the C++ API's round trips against the same C round trips, medians and
# spread over REPS repetitions. Options go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build build/bench --target kvo_bench_cpp >/dev/null
cpu=${CPU:-2}
exec taskset -c "$cpu" build/bench/bench/kvo_bench_cpp --benchmark_repetitions="${REPS:-15}" \
  --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_report_aggregates_only=true "$@"
