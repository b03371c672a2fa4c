// The C++ API against the C calls it makes: the same round trip (marshal
// into a reused buffer, unmarshal into a reused instance) written both ways,
// for a small record and for the address union with a live IPv4 member; and
// the same with the buffer sized from the form's length each time.
// Built by the `bench` preset as kvo_bench_cpp; run with bench/cpp_api.sh.
#include <benchmark/benchmark.h>
#include <kvo_comm/kvo_comm.hpp>

#include <vector>

namespace {

constexpr uint32_t oid = 1;
// Buffer size for the unsized runs in both languages; the sized C run starts from it too.
constexpr int32_t room = 4096;

// ---- the C side: one type's functions and a filled source ----

struct COps {
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*len)(ozm_handle_t *, uint32_t, const void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    int32_t (*compare)(const void *, const void *);
    // Sets the values that both sides must share for a fair comparison; an error goes out through
    // the last argument.
    void (*fill)(ozm_handle_t *, void *, uint32_t *);
};

const COps c_timestamp = {timestamp_create, timestamp_destroy, timestamp_len, timestamp_marshal,
                          timestamp_unmarshal, timestamp_compare,
                          [](ozm_handle_t *h, void *ts, uint32_t *err) { timestamp_set_all(h, oid, ts, 5, 250, err); }};
const COps c_ip_address = {ip_address_create, ip_address_destroy, ip_address_len, ip_address_marshal,
                           ip_address_unmarshal, ip_address_compare, [](ozm_handle_t *h, void *ip, uint32_t *err) {
                               // The member is created under the same handle and oid as the union,
                               // then handed to it; C_round_trip destroys just src and dst, so v4
                               // has no release of its own here.
                               void *v4 = ipv4_addr_create(h, oid);
                               ipv4_addr_addr_set_value(h, oid, v4, 0x0A000001, err);
                               ip_address_v4_set(h, oid, ip, v4, err);
                           }};

// Setup and teardown stay outside the timed loop. `err` keeps the latest nonzero slot, so a
// failure in one iteration survives later iterations that succeed.
void C_round_trip(benchmark::State &state, const COps &t, bool sized) {
    ozm_handle_t *h = ozm_handle_new();
    uint32_t err = 0;
    void *src = t.create(h, oid);
    void *dst = t.create(h, oid);
    t.fill(h, src, &err);
    std::vector<uint8_t> buf(room);
    for (auto _ : state) {
        uint32_t slot = 0;
        // Asks for the length on every pass, which is the cost being measured. The vector already
        // has room for 4096 bytes, so a form up to that size causes no reallocation.
        if (sized) buf.resize(t.len(h, oid, src));
        const uint32_t n = t.marshal(h, oid, buf.data(), src, static_cast<int32_t>(buf.size()), &slot);
        if (sized) buf.resize(n);
        // Passes n, the count marshal returned, so the reader isn't offered the unused rest of a
        // 4096-byte buffer.
        t.unmarshal(h, oid, buf.data(), dst, static_cast<int32_t>(n), 0, &slot);
        benchmark::DoNotOptimize(slot);
        if (slot != 0) err = slot;
    }
    // A compare result of 0 means equal. SkipWithError only marks the run as failed and doesn't
    // return, so the cleanup below still runs.
    if (err != 0 || t.compare(src, dst) != 0) state.SkipWithError("round trip failed");
    t.destroy(h, oid, src);
    t.destroy(h, oid, dst);
    ozm_handle_free(h);
}

// ---- the C++ side ----

bool fill(const kvo::handle &, kvo::timestamp &ts) { return ts.set_second(5) && ts.set_microsec(250); }
bool fill(const kvo::handle &h, kvo::ip_address &ip) {
    kvo::ipv4_addr v4(h);
    return v4.set_addr(0x0A000001) && ip.set_v4(std::move(v4));
}

template <class T>
void Cpp_round_trip(benchmark::State &state, bool sized) {
    // Declared before src and dst so that it is destroyed after them.
    kvo::handle h;
    T src(h), dst(h);
    bool ok = fill(h, src);
    // Starts empty when sized, because marshal then takes the vector itself and unmarshal reads it
    // whole.
    std::vector<uint8_t> buf(sized ? 0 : room);
    for (auto _ : state) {
        if (sized) {
            auto r = src.marshal(buf);
            auto m = dst.unmarshal(buf);
            benchmark::DoNotOptimize(m);
            ok = ok && r && m;
        } else {
            auto n = src.marshal(std::span<uint8_t>(buf));
            // A failed marshal gives an empty span here, and n then turns ok false for good.
            auto m = dst.unmarshal(std::span<const uint8_t>(buf.data(), n.value_or(0)));
            benchmark::DoNotOptimize(m);
            ok = ok && n && m;
        }
    }
    if (!ok || !(src == dst)) state.SkipWithError("round trip failed");
}

// BENCHMARK_CAPTURE pastes the function name into an identifier, which a template-id would break,
// hence these plain wrappers.
void Cpp_timestamp(benchmark::State &state, bool sized) { Cpp_round_trip<kvo::timestamp>(state, sized); }
void Cpp_ip_address(benchmark::State &state, bool sized) { Cpp_round_trip<kvo::ip_address>(state, sized); }

}  // namespace

// Name replaces the default C_round_trip/timestamp, so the C rows match the
// Cpp_timestamp/round_trip pattern.
BENCHMARK_CAPTURE(C_round_trip, timestamp, c_timestamp, false)->Name("C_timestamp/round_trip");
BENCHMARK_CAPTURE(Cpp_timestamp, round_trip, false);
BENCHMARK_CAPTURE(C_round_trip, ip_address, c_ip_address, false)->Name("C_ip_address/round_trip");
BENCHMARK_CAPTURE(Cpp_ip_address, round_trip, false);
BENCHMARK_CAPTURE(C_round_trip, ip_address_sized, c_ip_address, true)->Name("C_ip_address/sized");
BENCHMARK_CAPTURE(Cpp_ip_address, sized, true);
BENCHMARK_MAIN();
