// How throughput holds as threads are added: 1, 2, 4 and 8 threads, each
// pinned to a core of its own (the process's CPU set, in order) and working
// on a handle, instances and buffers of its own.
//
//   threads/<case>_lifecycle/<impl>  create, fill, marshal, create, unmarshal,
//                                    destroy both (a new instance each time)
//   threads/<case>_reuse/<impl>      marshal and unmarshal into instances kept
//                                    from one iteration to the next
//
// Implementations: kvo (libkvo_comm), floor (floor.cpp: the same runtime and
// hook calls, stores and counter updates written out by hand; the only data
// it writes that other threads write too are the usage counters, atomically,
// as the definition asks), pb (protobuf doing the same: new and delete of
// the messages per iteration, or reused messages), and for the timestamp
// lifecycle `counters`: those eight atomic counter updates alone. The table
// gives each curve's aggregate throughput and its per-thread efficiency
// (throughput per thread against one thread's).
#include "common.hpp"
#include "floor.hpp"
#include "have_types.h"
#include "peer.pb.h"

#include <pthread.h>
#include <sched.h>

#include <memory>

namespace kb {

namespace {

cpu_set_t process_cpus;

// Pins the calling benchmark thread to the index-th CPU of the process's set.
void pin(int index) {
    const int n = CPU_COUNT(&process_cpus);
    if (n == 0) return;
    int k = index % n;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &process_cpus)) continue;
        if (k-- == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            return;
        }
    }
}

// What one benchmark thread owns.
struct Own {
    ozm_handle_t *h;
    std::vector<uint8_t> buf = std::vector<uint8_t>(room);
    explicit Own(benchmark::State &st) : h((pin(st.thread_index()), new_handle(false, false))) {}
    ~Own() { ozm_handle_free(h); }
    Own(const Own &) = delete;
    Own &operator=(const Own &) = delete;
};

void done(benchmark::State &st, uint64_t sum, uint64_t want) {
    if (sum != want) st.SkipWithError("decoded values differ");
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
}

// ---- timestamp -------------------------------------------------------------------------

constexpr uint64_t ts_want = uint64_t{ts_second} ^ ts_microsec;

void ts_lifecycle_kvo(benchmark::State &st) {
    Own o(st);
    uint64_t sum = ts_want;
    for (auto _ : st) sum = kvo_lifecycle(o.h, o.buf.data(), room);
    done(st, sum, ts_want);
}

void ts_lifecycle_floor(benchmark::State &st) {
    Own o(st);
    uint64_t sum = ts_want;
    for (auto _ : st) sum = floor_lifecycle(o.h, o.buf.data(), room);
    done(st, sum, ts_want);
}

// The atomic counter updates of two counted creates and destroys, on the
// library's own variant record of timestamp, and nothing else.
void ts_lifecycle_counters(benchmark::State &st) {
    Own o(st);
    ozm_variant_record_t *rec = _timestamp_type_info_internal.varinfo->records;
    for (auto _ : st) {
        for (int i = 0; i < 2; ++i) {
            __atomic_fetch_add(&rec->created, 1, __ATOMIC_RELAXED);
            __atomic_fetch_add(&rec->live, 1, __ATOMIC_RELAXED);
        }
        for (int i = 0; i < 2; ++i) {
            __atomic_fetch_add(&rec->destroyed, 1, __ATOMIC_RELAXED);
            __atomic_fetch_sub(&rec->live, 1, __ATOMIC_RELAXED);
        }
    }
    done(st, 0, 0);
}

uint64_t pb_ts_sum(const kvobench::Timestamp &m) { return uint64_t{m.second()} ^ m.microsec(); }

void ts_lifecycle_pb(benchmark::State &st) {
    Own o(st);
    uint64_t sum = ts_want;
    for (auto _ : st) {
        auto a = std::make_unique<kvobench::Timestamp>();
        a->set_second(ts_second);
        a->set_microsec(ts_microsec);
        a->SerializeToArray(o.buf.data(), room);
        auto b = std::make_unique<kvobench::Timestamp>();
        b->ParseFromArray(o.buf.data(), static_cast<int>(a->GetCachedSize()));
        sum = pb_ts_sum(*b);
        benchmark::DoNotOptimize(sum);
    }
    done(st, sum, ts_want);
}

// ---- reuse loops of the cases with a floor --------------------------------------------

void reuse_kvo(benchmark::State &st, const KvoCase &c, const Floor *f) {
    Own o(st);
    void *src = c.ops.create(o.h, oid), *dst = c.ops.create(o.h, oid);
    c.fill(o.h, src);
    uint32_t err = 0;
    uint64_t sum = 0;
    // The library's round trip first: the floors read into the members it
    // leaves in place (the union's live member).
    const uint32_t w = c.ops.marshal(o.h, oid, o.buf.data(), src, room, &err);
    c.ops.unmarshal(o.h, oid, o.buf.data(), dst, static_cast<int32_t>(w), 1, &err);
    for (auto _ : st) {
        if (f) {
            const uint32_t n = f->marshal(o.h, o.buf.data(), src, room, &err);
            f->unmarshal(o.h, o.buf.data(), dst, static_cast<int32_t>(n), &err);
        } else {
            const uint32_t n = c.ops.marshal(o.h, oid, o.buf.data(), src, room, &err);
            c.ops.unmarshal(o.h, oid, o.buf.data(), dst, static_cast<int32_t>(n), 1, &err);
        }
        sum = c.sum(dst);
        benchmark::DoNotOptimize(sum);
    }
    const uint64_t want = c.sum(src);
    if (err || c.ops.compare(src, dst) != 0) sum = ~want;
    c.ops.destroy(o.h, oid, src);
    c.ops.destroy(o.h, oid, dst);
    done(st, sum, want);
}

template <class M, class Fill>
void reuse_pb(benchmark::State &st, Fill fill) {
    Own o(st);
    M src, dst;
    fill(src);
    bool ok = true;
    for (auto _ : st) {
        ok &= src.SerializeToArray(o.buf.data(), room);
        ok &= dst.ParseFromArray(o.buf.data(), static_cast<int>(src.GetCachedSize()));
        benchmark::DoNotOptimize(dst);
    }
    done(st, ok && src.SerializeAsString() == dst.SerializeAsString(), 1);
}

// ---- ip_address ------------------------------------------------------------------------

void ip_lifecycle_kvo(benchmark::State &st, const KvoCase &c) {
    Own o(st);
    uint32_t err = 0;
    uint64_t sum = 0, want = 0;
    for (auto _ : st) {
        void *a = c.ops.create(o.h, oid);
        c.fill(o.h, a);
        const uint32_t n = c.ops.marshal(o.h, oid, o.buf.data(), a, room, &err);
        void *b = c.ops.create(o.h, oid);
        c.ops.unmarshal(o.h, oid, o.buf.data(), b, static_cast<int32_t>(n), 0, &err);
        sum = c.sum(b);
        want = c.sum(a);
        benchmark::DoNotOptimize(sum);
        c.ops.destroy(o.h, oid, a);
        c.ops.destroy(o.h, oid, b);
    }
    done(st, sum ^ err, want);
}

void fill_ip(kvobench::IpAddress &m) {
    m.set_type(v6_kind);
    m.set_v6(std::string(reinterpret_cast<const char *>(v6_bytes), 16));
    m.set_length(v6_length);
}

void ip_lifecycle_pb(benchmark::State &st) {
    Own o(st);
    bool ok = true;
    for (auto _ : st) {
        auto a = std::make_unique<kvobench::IpAddress>();
        fill_ip(*a);
        ok &= a->SerializeToArray(o.buf.data(), room);
        auto b = std::make_unique<kvobench::IpAddress>();
        ok &= b->ParseFromArray(o.buf.data(), static_cast<int>(a->GetCachedSize()));
        benchmark::DoNotOptimize(b->v6().data());
    }
    done(st, ok, 1);
}

void add(const std::string &name, std::function<void(benchmark::State &)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->ThreadRange(1, 8)->UseRealTime();
}

}  // namespace

void register_threads() {
    CPU_ZERO(&process_cpus);
    sched_getaffinity(0, sizeof process_cpus, &process_cpus);
    add("threads/timestamp_lifecycle/kvo", ts_lifecycle_kvo);
    add("threads/timestamp_lifecycle/floor", ts_lifecycle_floor);
    add("threads/timestamp_lifecycle/pb", ts_lifecycle_pb);
    add("threads/timestamp_lifecycle/counters", ts_lifecycle_counters);
    const KvoCase *ts = kvo_case("timestamp");
    add("threads/timestamp_reuse/kvo", [ts](benchmark::State &st) { reuse_kvo(st, *ts, nullptr); });
    add("threads/timestamp_reuse/floor",
        [ts](benchmark::State &st) { reuse_kvo(st, *ts, floor_of("timestamp")); });
    add("threads/timestamp_reuse/pb", [](benchmark::State &st) {
        reuse_pb<kvobench::Timestamp>(st, [](kvobench::Timestamp &m) {
            m.set_second(ts_second);
            m.set_microsec(ts_microsec);
        });
    });
    if (const KvoCase *ip = kvo_case("ip_address")) {
        add("threads/ip_address_lifecycle/kvo", [ip](benchmark::State &st) { ip_lifecycle_kvo(st, *ip); });
        add("threads/ip_address_lifecycle/pb", ip_lifecycle_pb);
        add("threads/ip_address_reuse/kvo", [ip](benchmark::State &st) { reuse_kvo(st, *ip, nullptr); });
        add("threads/ip_address_reuse/floor",
            [ip](benchmark::State &st) { reuse_kvo(st, *ip, floor_of("ip_address")); });
        add("threads/ip_address_reuse/pb", [](benchmark::State &st) { reuse_pb<kvobench::IpAddress>(st, fill_ip); });
    }
}

}  // namespace kb
