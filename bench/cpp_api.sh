#!/usr/bin/env bash
# Builds the bench preset's kvo_bench_cpp and runs it pinned to one core
# (CPU, default 2): the C++ API's round trips against the same C round trips,
# interleaved, with the median, standard deviation and coefficient of
# variation over REPS repetitions. Options go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
KVO_WITH_BENCH=1 scripts/bootstrap.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target kvo_bench_cpp >/dev/null
exec taskset -c "${CPU:-2}" build/bench/bench/kvo_bench_cpp --benchmark_repetitions="${REPS:-15}" \
  --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
