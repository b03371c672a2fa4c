#!/usr/bin/env python3
"""Prints the comparison table of a kvo_bench JSON result file.

One row per (type, operation): median times (with the spread of the
repetitions, their standard deviation relative to the median) of libkvo_comm
on an untracked and a tracked handle, of protobuf's flat message with a
reused message (for clone: a new message; CopyFrom is among the others) and
of the structurally equivalent message (pbs) where there is one, the ratios,
for the round trips the ratio to the hand-written floor (untracked and
tracked), and for the byte-heavy types libkvo_comm against memcpy of its
marshalled form. from_xml includes the document parse; from_doc reads a
document parsed beforehand, and is set against protobuf's whole text parse
(protobuf has no parsed form). The other variants (new instances, arenas,
...) follow on the right. Then the XML reading against protobuf's text parse,
the curves of the thread scaling, and the scaling of kvo_bytestr with the
fitted complexity.
"""
import json
import sys
from collections import OrderedDict

OPS = ["marshal", "unmarshal", "roundtrip", "lifecycle", "clone", "hash", "compare", "print", "to_xml", "from_xml",
       "from_doc"]
BYTE_HEAVY = {"ozm_vstring", "kvo_bytestr"}
MAIN = {"kvo", "kvo_tracked", "memcpy", "floor", "floor_tracked"}
SCALING_ORDER = ["marshal", "marshal_pb", "unmarshal", "unmarshal_pb", "print", "to_xml", "print_pb",
                 "from_xml", "from_xml_runtime", "from_xml_new", "parse_text_pb"]

UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def ns(b):
    return b["real_time"] * UNIT[b.get("time_unit", "ns")]


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, bigo, errors, stddevs = OrderedDict(), OrderedDict(), [], {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors.append((name, b.get("error_message", "")))
            continue
        agg = b.get("aggregate_name")
        if agg == "BigO":
            bigo.setdefault(name, {})["big_o"] = b.get("big_o", "?")
            bigo[name]["coef"] = b.get("real_coefficient", b.get("cpu_coefficient", 0))
        elif agg == "stddev":
            stddevs[name] = b
        elif agg == "RMS":
            bigo.setdefault(name, {})["rms"] = b.get("rms", 0)
        elif agg in ("median", None) and b.get("run_type") != "aggregate" or agg == "median":
            # Without repetitions there is one plain run per benchmark.
            if agg == "median" or name not in medians:
                medians[name] = b
    spread = {}
    for name, b in stddevs.items():
        if name in medians and ns(medians[name]) > 0:
            spread[name] = ns(b) / ns(medians[name])
        ips = medians.get(name, {}).get("items_per_second")
        if ips:
            spread[name + "#items"] = b.get("items_per_second", 0) / ips
    return medians, bigo, errors, spread


def fmt(v):
    if v is None:
        return "-"
    if v >= 100000:
        return f"{v / 1000:.0f}k"
    if v >= 100:
        return f"{v:.0f}"
    return f"{v:.1f}"


def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else f"{a / b:.2f}x"


def main():
    if len(sys.argv) != 2:
        print("usage: table.py RESULT.json", file=sys.stderr)
        return 2
    medians, bigo, errors, spread = load(sys.argv[1])

    cases = OrderedDict()  # (type, op) -> {impl: ns}
    spreads = {}  # (type, op, impl) -> relative spread
    scaling = OrderedDict()  # op -> {n: ns}
    threads = OrderedDict()  # loop -> impl -> {threads: (items/s, spread)}
    for name, b in medians.items():
        parts = name.split("/")
        if parts[0] == "threads" and len(parts) >= 4 and parts[-1].startswith("threads:"):
            n = int(parts[-1].split(":")[1])
            threads.setdefault(parts[1], OrderedDict()).setdefault(parts[2], {})[n] = (
                b.get("items_per_second", 0), spread.get(name + "#items"))
        elif parts[0].endswith("_scaling") and len(parts) == 3:
            scaling.setdefault(parts[1], OrderedDict())[int(parts[2])] = ns(b)
        elif len(parts) == 3:
            cases.setdefault((parts[0], parts[1]), {})[parts[2]] = ns(b)
            if name in spread:
                spreads[(parts[0], parts[1], parts[2])] = spread[name]

    types = []
    for t, _ in cases:
        if t not in types:
            types.append(t)

    head = ["case", "kvo ns", "tracked ns", "pb ns", "kvo/pb", "tracked/pb", "pbs ns", "kvo/pbs",
            "floor ns", "kvo/floor", "tracked/floor", "kvo/memcpy", "other variants (ns)"]
    last = len(head) - 1
    rows = []
    for t in types:
        floor = cases.get((t, "marshal"), {}).get("memcpy")
        for op in OPS:
            r = cases.get((t, op))
            if not r:
                continue
            # A clone makes a new instance: its peer is a new message.
            peer = "pb_new" if op == "clone" else "pb"
            speer = "pbs"
            main = {"kvo", "kvo_tracked", peer, speer} | MAIN
            kvo, tr, pb, pbs = r.get("kvo"), r.get("kvo_tracked"), r.get(peer), r.get(speer)
            if op == "from_doc":  # against the whole text parse
                text = cases.get((t, "from_xml"), {})
                pb, pbs = text.get("pb"), text.get("pbs")
            sp = lambda impl: f"{fmt(r.get(impl))}\u00b1{spreads[(t, op, impl)] * 100:.0f}%" \
                if r.get(impl) is not None and (t, op, impl) in spreads else fmt(r.get(impl))
            vs_memcpy = ratio(kvo, floor) if t in BYTE_HEAVY and op in ("marshal", "unmarshal", "roundtrip") else "-"
            others = ", ".join(f"{k}={fmt(v)}" for k, v in sorted(r.items()) if k not in main)
            if op == "marshal" and floor is not None:
                others = (others + ", " if others else "") + f"memcpy={fmt(floor)}"
            fl, flt = r.get("floor"), r.get("floor_tracked")
            rows.append([f"{t} {op}", sp("kvo"), sp("kvo_tracked"), sp(peer), ratio(kvo, pb), ratio(tr, pb),
                         sp(speer), ratio(kvo, pbs), sp("floor"), ratio(kvo, fl), ratio(tr, flt), vs_memcpy, others])

    if rows:
        widths = [max(len(str(x[i])) for x in rows + [head]) for i in range(len(head))]
        line = lambda cols: "  ".join(str(c).ljust(widths[i]) if i in (0, last) else str(c).rjust(widths[i])
                                      for i, c in enumerate(cols)).rstrip()
        print(line(head))
        print(line(["-" * w for w in widths]))
        for r in rows:
            print(line(r))

    xml = [t for t in types if (t, "from_xml") in cases]
    if xml:
        print()
        print("XML in against protobuf's text-format parse (pbs: the structurally equivalent message where there")
        print("is one, else pb); targets: from_xml with the parse <= 2x, from_doc <= 0.5x")
        xh = ["type", "from_xml ns", "from_doc ns", "text parse ns", "peer", "from_xml/parse", "from_doc/parse"]
        xr = []
        for t in xml:
            fx, fd = cases[(t, "from_xml")], cases.get((t, "from_doc"), {})
            peer = "pbs" if "pbs" in fx else "pb"
            p = fx.get(peer)
            xr.append([t, fmt(fx.get("kvo")), fmt(fd.get("kvo")), fmt(p), peer, ratio(fx.get("kvo"), p),
                       ratio(fd.get("kvo"), p)])
        xw = [max(len(str(x[i])) for x in xr + [xh]) for i in range(len(xh))]
        for r in [xh] + xr:
            print("  ".join(str(c).ljust(xw[i]) if i == 0 else str(c).rjust(xw[i]) for i, c in enumerate(r)))

    if threads:
        print()
        print("Threads: aggregate throughput in millions of iterations per second (median, spread), and the")
        print("per-thread efficiency (throughput per thread / one thread's); last column: kvo's efficiency at 4")
        print("threads / the floor's")
        counts = sorted({n for loop in threads.values() for impl in loop.values() for n in impl})
        th = ["loop", "impl"] + [f"{n} thr Mops/s" for n in counts] + [f"eff@{n}" for n in counts if n > 1] + \
            ["kvo/floor eff@4"]
        tr_rows = []
        for loop, impls in threads.items():
            eff4 = {}
            for impl, v in impls.items():
                one = v.get(1, (0, None))[0]
                eff = {n: (v[n][0] / n / one if one and n in v else None) for n in counts}
                eff4[impl] = eff.get(4)
                cells = []
                for n in counts:
                    ips, sp = v.get(n, (None, None))
                    cells.append("-" if ips is None else f"{ips / 1e6:.2f}" + (f"\u00b1{sp * 100:.0f}%" if sp else ""))
                tr_rows.append([loop, impl] + cells + [f"{eff[n]:.2f}" if eff[n] is not None else "-"
                                                        for n in counts if n > 1] + [""])
            if eff4.get("kvo") and eff4.get("floor"):
                kvo_row = list(impls).index("kvo") - len(impls)
                tr_rows[kvo_row][-1] = f"{eff4['kvo'] / eff4['floor']:.2f}"
        tw = [max(len(str(x[i])) for x in tr_rows + [th]) for i in range(len(th))]
        for r in [th] + tr_rows:
            print("  ".join(str(c).ljust(tw[i]) if i < 2 else str(c).rjust(tw[i]) for i, c in enumerate(r)))

    if scaling:
        sizes = sorted({n for v in scaling.values() for n in v})
        if rows:
            print()
        print("kvo_bytestr scaling (median ns per call at each length, ns per byte at each length, and the")
        print("benchmark library's fitted complexity with its rms)")
        sh = ["operation"] + [str(n) for n in sizes] + [f"ns/B@{n}" for n in sizes] + ["fit", "rms"]
        srows = []
        for op, v in sorted(scaling.items(), key=lambda kv: SCALING_ORDER.index(kv[0])
                            if kv[0] in SCALING_ORDER else len(SCALING_ORDER)):
            fit = bigo.get(f"kvo_bytestr_scaling/{op}", {})
            per = [f"{v[n] / n:.2f}" if n in v else "-" for n in sizes]
            rms = fit.get("rms")
            srows.append([op] + [fmt(v.get(n)) for n in sizes] + per +
                         [fit.get("big_o", "-"), f"{rms * 100:.0f}%" if rms is not None else "-"])
        sw = [max(len(str(x[i])) for x in srows + [sh]) for i in range(len(sh))]
        print("  ".join(str(c).ljust(sw[i]) if i == 0 else str(c).rjust(sw[i]) for i, c in enumerate(sh)))
        for r in srows:
            print("  ".join(str(c).ljust(sw[i]) if i == 0 else str(c).rjust(sw[i]) for i, c in enumerate(r)))

    if errors:
        print()
        for name, msg in errors:
            print(f"FAILED {name}: {msg}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
