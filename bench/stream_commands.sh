#!/usr/bin/env bash
# Whole commands, not in CI: kvo encode and kvo decode --each of N ip_address
# instances (live v4) in one process, against protoc --encode/--decode of the
# structurally equivalent IpAddressS, one message per process and the same
# count in one text document; and kvo itself one instance per process.
# Pinned to one core (CPU), REPS runs each, medians with the spread (min..max);
# per-process figures are PER runs extrapolated to N.
#   bench/stream_commands.sh            (after cmake --build --preset bench)
set -euo pipefail
cd "$(dirname "$0")/.."
kvo=${KVO:-build/bench/kvo}
cpu=${CPU:-2} n=${N:-100000} reps=${REPS:-5} per=${PER:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$n" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
one = '<ip_address><type><IPV4_ADDRESS/></type><type-v4><addr>%d</addr></type-v4><length><length>24</length></length></ip_address>'
with open(f"{work}/list.xml", "w") as f:
    f.write("<list>\n" + "\n".join(one % (3232235521 + i) for i in range(n)) + "\n</list>\n")
with open(f"{work}/one.xml", "w") as f:
    f.write(one % 3232235521 + "\n")
pb = 'type: IPV4_ADDRESS v4 { addr: %d } length { length: 24 }'
with open(f"{work}/list.txt", "w") as f:
    f.write("\n".join("items { %s }" % (pb % (3232235521 + i)) for i in range(n)) + "\n")
with open(f"{work}/one.txt", "w") as f:
    f.write(pb % 3232235521 + "\n")
with open(f"{work}/list.proto", "w") as f:
    f.write('syntax = "proto3";\nimport "peer.proto";\npackage kvobench;\n'
            'message IpAddressSList { repeated IpAddressS items = 1; }\n')
PY
protoc=(protoc -Ibench -I"$work")
"$kvo" encode ip_address "$work/list.xml" > "$work/list.hex"
"${protoc[@]}" --encode=kvobench.IpAddressSList "$work/list.proto" < "$work/list.txt" > "$work/list.pb"

# One run of the command line: "wall cpu" in ms (cpu: user + system of the
# command and its children; on a shared machine the steadier of the two).
run_ms() {
    local TIMEFORMAT='%R %U %S' t
    t=$( { time taskset -c "$cpu" bash -c "$1" > /dev/null; } 2>&1 )
    awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' <<< "$t"
}
# The medians and ranges of REPS runs, in ms (times scale): "cpu (range) | wall (range)".
stat() {
    local cmd=$1 scale=$2
    for _ in $(seq "$reps"); do run_ms "$cmd"; done | awk -v s="$scale" '
        { w[NR] = $1; c[NR] = $2 }
        function med(a, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return sprintf("%.0f ms (%.0f..%.0f)", a[int((n + 1) / 2)] * s, a[1] * s, a[n] * s)
        }
        END { printf "%s | %s", med(c, NR), med(w, NR) }'
}
loop() { echo "for i in \$(seq $per); do $1; done"; }
scale=$(awk -v n="$n" -v p="$per" 'BEGIN { print n / p }')

echo "| command ($n ip_address instances) | CPU time | wall time |"
echo "|---|---|---|"
echo "| kvo encode, one <list> document, one process | $(stat "'$kvo' encode ip_address '$work/list.xml'" 1) |"
echo "| kvo decode --each, one process | $(stat "'$kvo' decode --each ip_address '$work/list.hex'" 1) |"
echo "| protoc --encode, one text document of $n messages | $(stat "${protoc[*]} --encode=kvobench.IpAddressSList '$work/list.proto' < '$work/list.txt'" 1) |"
echo "| protoc --decode, the same | $(stat "${protoc[*]} --decode=kvobench.IpAddressSList '$work/list.proto' < '$work/list.pb'" 1) |"
echo "| kvo encode, one process per instance ($per run, scaled) | $(stat "$(loop "'$kvo' encode ip_address '$work/one.xml'")" "$scale") |"
echo "| protoc --encode, one process per message ($per run, scaled) | $(stat "$(loop "${protoc[*]} --encode=kvobench.IpAddressS bench/peer.proto < '$work/one.txt'")" "$scale") |"
