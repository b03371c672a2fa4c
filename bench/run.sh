#!/usr/bin/env bash
# Builds the benchmarks (release, against protobuf), runs them with warm-up and
# repetitions, interleaved in random order so that a change in the machine's
# load hits every case alike, and prints one table: libkvo_comm's median times
# next to protobuf's, their ratio, and the ratio to memcpy for the byte-heavy
# cases.
#
#   bench/run.sh                         everything (a few minutes)
#   bench/run.sh --benchmark_filter=timestamp   any kvo_bench options
#   REPS=3 MIN_TIME=0.1 bench/run.sh     fewer repetitions, shorter runs
#
# The raw results stay in build/bench/bench/results.json and the console
# output in build/bench/bench/results.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
KVO_WITH_BENCH=1 scripts/bootstrap.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
out=build/bench/bench
# glibc copies blocks above a few KiB with `rep movsb`, which on some AMD
# hosts (and VMs) runs 20 times slower for some buffer alignments: the
# scaling runs would measure where malloc put the buffers. The vector copy
# is used for every size instead, for both libraries alike.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.cpu.x86_rep_movsb_threshold=4294967295}"
"$out/kvo_bench" \
    --benchmark_repetitions="${REPS:-5}" \
    --benchmark_min_time="${MIN_TIME:-0.2}" \
    --benchmark_min_warmup_time="${WARMUP:-0.05}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/results.json" --benchmark_out_format=json \
    "$@" >"$out/results.txt"
python3 bench/table.py "$out/results.json"
