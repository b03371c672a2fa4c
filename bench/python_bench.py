#!/usr/bin/python3
"""The Python package against protobuf's Python (Debian's python3-protobuf,
its C++ implementation) on the structurally equivalent messages of
bench/peer.proto, in one process pinned to one core: construct with two
fields, attribute read, attribute write, marshal, unmarshal into a new
object and the full round trip, for timestamp, vrf_info and ip_address.
Each repetition runs every row of both sides in turn (interleaved); the
table gives medians and the spread (the repetitions' range over the median).
Then the cost of one call from Python into the library against the same C
call made from C (the binding's own overhead per call).

    cmake --preset release && cmake --build --preset release
    /usr/bin/python3 bench/python_bench.py [--build build/release] [--reps 15] [--cpu 2]

Needs protobuf-compiler and python3-protobuf (apt-get). Not a test: it
prints numbers, it asserts nothing about them.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def load(build):
    sys.path.insert(0, os.path.join(build, "python"))
    import kvo_comm
    out = tempfile.mkdtemp(prefix="kvo_pb_")
    subprocess.run(["protoc", f"--proto_path={HERE}", f"--python_out={out}", os.path.join(HERE, "peer.proto")],
                   check=True)
    sys.path.insert(0, out)
    import peer_pb2
    from google.protobuf.internal import api_implementation
    return kvo_comm, peer_pb2, api_implementation.Type()


def cases(k, pb):
    """(type, operation, kvo statement, protobuf statement, setup names)."""
    ts, pts = k.Timestamp(second=5, microsec=250), pb.Timestamp(second=5, microsec=250)
    vi = k.VrfInfo(table_id=10, vrf_id=2, name={"str": "red"})
    pvi = pb.VrfInfoS(table_id=10, vrf_id=2, name=pb.VrfName(str="red"))
    ip = k.IpAddress(type=k.AddrType.IPV4_ADDRESS, v4=k.Ipv4Addr(addr=0x0A000001))
    pip = pb.IpAddressS(type=pb.IpAddressS.IPV4_ADDRESS, v4=pb.Ipv4Addr(addr=0x0A000001))
    env = dict(k=k, pb=pb, ts=ts, pts=pts, vi=vi, pvi=pvi, ip=ip, pip=pip,
               bts=bytes(ts), pbts=pts.SerializeToString(), bvi=bytes(vi), pbvi=pvi.SerializeToString(),
               bip=bytes(ip), pbip=pip.SerializeToString(), V4=k.AddrType.IPV4_ADDRESS, PV4=pb.IpAddressS.IPV4_ADDRESS)
    rows = [
        ("timestamp", "construct 2 fields", "k.Timestamp(second=5, microsec=250)", "pb.Timestamp(second=5, microsec=250)"),
        ("timestamp", "attribute read", "ts.second", "pts.second"),
        ("timestamp", "attribute write", "ts.second = 7", "pts.second = 7"),
        ("timestamp", "marshal", "bytes(ts)", "pts.SerializeToString()"),
        ("timestamp", "unmarshal", "k.Timestamp.unmarshal(bts)", "pb.Timestamp.FromString(pbts)"),
        ("timestamp", "round trip", "k.Timestamp.unmarshal(bytes(ts))", "pb.Timestamp.FromString(pts.SerializeToString())"),
        ("vrf_info", "construct 2 fields", "k.VrfInfo(table_id=10, vrf_id=2)", "pb.VrfInfoS(table_id=10, vrf_id=2)"),
        ("vrf_info", "attribute read", "vi.table_id", "pvi.table_id"),
        ("vrf_info", "attribute write", "vi.table_id = 7", "pvi.table_id = 7"),
        ("vrf_info", "marshal", "bytes(vi)", "pvi.SerializeToString()"),
        ("vrf_info", "unmarshal", "k.VrfInfo.unmarshal(bvi)", "pb.VrfInfoS.FromString(pbvi)"),
        ("vrf_info", "round trip", "k.VrfInfo.unmarshal(bytes(vi))", "pb.VrfInfoS.FromString(pvi.SerializeToString())"),
        ("ip_address", "construct 2 fields", "k.IpAddress(type=V4, v4=k.Ipv4Addr(addr=1))",
         "pb.IpAddressS(type=PV4, v4=pb.Ipv4Addr(addr=1))"),
        ("ip_address", "attribute read", "ip.v4.addr", "pip.v4.addr"),
        ("ip_address", "attribute write", "ip.v4.addr = 7", "pip.v4.addr = 7"),
        ("ip_address", "marshal", "bytes(ip)", "pip.SerializeToString()"),
        ("ip_address", "unmarshal", "k.IpAddress.unmarshal(bip)", "pb.IpAddressS.FromString(pbip)"),
        ("ip_address", "round trip", "k.IpAddress.unmarshal(bytes(ip))",
         "pb.IpAddressS.FromString(pip.SerializeToString())"),
    ]
    return rows, env


def per_call(stmt, env, number):
    return timeit.timeit(stmt, globals=env, number=number) / number * 1e9


C_CALL = r"""
#define _POSIX_C_SOURCE 200809L
#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e9 + t.tv_nsec; }
int main(int argc, char **argv) {
    long n = argc > 1 ? atol(argv[1]) : 10000000, reps = argc > 2 ? atol(argv[2]) : 15;
    ozm_handle_t *h = ozm_handle_new();
    void *ts = timestamp_create(h, 1);
    uint32_t err = 0;
    volatile uint32_t sink = 0;
    for (long r = 0; r < reps; ++r) {
        double t0 = now();
        for (long i = 0; i < n; ++i) sink += timestamp_second_get_value(h, 1, ts, &err);
        double t1 = now();
        for (long i = 0; i < n; ++i) timestamp_second_set_value(h, 1, ts, (uint32_t)i, &err);
        double t2 = now();
        printf("%.3f %.3f\n", (t1 - t0) / n, (t2 - t1) / n);
    }
    timestamp_destroy(h, 1, ts);
    ozm_handle_free(h);
    return (int)(err + (sink & 0));
}
"""


def c_call_cost(build, reps, cpu):
    """ns per timestamp_second_get_value and _set_value called from C (medians)."""
    d = tempfile.mkdtemp(prefix="kvo_c_call_")
    src, exe = os.path.join(d, "c_call.c"), os.path.join(d, "c_call")
    with open(src, "w") as f:
        f.write(C_CALL)
    subprocess.run(["cc", "-O2", "-std=c11", src, "-o", exe, f"-I{build}/gen/include", f"-I{ROOT}/include",
                    f"-I{ROOT}/runtime", f"-I{ROOT}/platform", f"-L{build}", "-lkvo_comm", "-lozm_runtime",
                    f"-Wl,-rpath,{os.path.abspath(build)}"], check=True)
    out = subprocess.run(["taskset", "-c", str(cpu), exe, "10000000", str(reps)], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    rows = [tuple(map(float, line.split())) for line in out if line.strip()]
    return statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows)


def spread(xs):
    m = statistics.median(xs)
    return (max(xs) - min(xs)) / m * 100 if m else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--reps", type=int, default=15)
    ap.add_argument("--cpu", type=int, default=2)
    ap.add_argument("--time", type=float, default=0.05, help="seconds per measurement")
    a = ap.parse_args()
    os.sched_setaffinity(0, {a.cpu})
    k, pb, impl = load(a.build)
    rows, env = cases(k, pb)
    # Calibrate each statement to about --time seconds.
    numbers = []
    for _, _, ks, ps in rows:
        n = []
        for stmt in (ks, ps):
            once = max(per_call(stmt, env, 2000), 1.0)
            n.append(max(1000, int(a.time * 1e9 / once)))
        numbers.append(n)
    samples = [([], []) for _ in rows]
    for _ in range(a.reps):
        for i, (_, _, ks, ps) in enumerate(rows):
            samples[i][0].append(per_call(ks, env, numbers[i][0]))
            samples[i][1].append(per_call(ps, env, numbers[i][1]))
    print(f"Python {sys.version.split()[0]} ({sys.executable}), protobuf implementation: {impl}; "
          f"pinned to CPU {a.cpu}, {a.reps} interleaved repetitions; ns per operation, median (spread)\n")
    print("| type | operation | kvo_comm | protobuf | ratio |")
    print("| --- | --- | --- | --- | --- |")
    for (t, op, _, _), (ks, ps) in zip(rows, samples):
        mk, mp = statistics.median(ks), statistics.median(ps)
        print(f"| {t} | {op} | {mk:.1f} ({spread(ks):.0f}%) | {mp:.1f} ({spread(ps):.0f}%) | {mk / mp:.2f} |")
    get_c, set_c = c_call_cost(a.build, a.reps, a.cpu)
    ts = k.Timestamp()
    env2 = dict(ts=ts)
    get_py = statistics.median(per_call("ts.second", env2, 2_000_000) for _ in range(a.reps))
    set_py = statistics.median(per_call("ts.second = 7", env2, 2_000_000) for _ in range(a.reps))
    print("\nOne call into the library (timestamp.second):\n")
    print("| call | from C | from Python | binding overhead |")
    print("| --- | --- | --- | --- |")
    print(f"| read (`timestamp_second_get_value`) | {get_c:.1f} ns | {get_py:.1f} ns | {get_py - get_c:.1f} ns |")
    print(f"| write (`timestamp_second_set_value`) | {set_c:.1f} ns | {set_py:.1f} ns | {set_py - set_c:.1f} ns |")


if __name__ == "__main__":
    main()
