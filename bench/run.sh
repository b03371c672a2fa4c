#!/usr/bin/env bash
# Builds the benchmarks (release, against protobuf), checks that every floor
# makes the library's runtime and hook calls (kvo_bench_calls: the run stops
# when one does not), runs them with warm-up and repetitions, interleaved in
# random order so that a change in the machine's load hits every case alike,
# and prints one table: libkvo_comm's median times next to protobuf's, their
# ratio, the ratio to the floors and to memcpy, the XML reading against
# protobuf's text parse, and the thread-scaling curves.
#
# Pinned: the single-thread cases to core $CORE (default 6), the thread
# scaling to the cores $CORES (default 6-13; one benchmark thread per core,
# in order).
#
#   bench/run.sh                         everything (several minutes)
#   bench/run.sh --benchmark_filter=timestamp   any kvo_bench options
#   REPS=3 MIN_TIME=0.1 bench/run.sh     fewer repetitions, shorter runs
#
# The raw results stay in build/bench/bench/results.json (threads:
# results_threads.json) and the console output in build/bench/bench/results.txt.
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
"$out/kvo_bench_calls"
core="${CORE:-6}" cores="${CORES:-6-13}"
run() {
    local cpus="$1" json="$2"
    shift 2
    taskset -c "$cpus" "$out/kvo_bench" \
        --benchmark_repetitions="${REPS:-5}" \
        --benchmark_min_time="${MIN_TIME:-0.2}" \
        --benchmark_min_warmup_time="${WARMUP:-0.05}" \
        --benchmark_report_aggregates_only=true \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out="$json" --benchmark_out_format=json \
        "$@"
}
filter=()
for a in "$@"; do [[ "$a" == --benchmark_filter=* ]] && filter=("$a"); done
if [[ ${#filter[@]} -eq 0 ]]; then
    run "$core" "$out/results.json" --benchmark_filter='-^threads/' "$@" >"$out/results.txt"
    run "$cores" "$out/results_threads.json" --benchmark_filter='^threads/' "$@" >>"$out/results.txt"
    python3 - "$out/results.json" "$out/results_threads.json" <<'PY'
import json, sys
a = json.load(open(sys.argv[1]))
a["benchmarks"] += json.load(open(sys.argv[2]))["benchmarks"]
json.dump(a, open(sys.argv[1], "w"))
PY
else
    run "$cores" "$out/results.json" "$@" >"$out/results.txt"
fi
python3 bench/table.py "$out/results.json"
