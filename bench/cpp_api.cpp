// The C++ API against the C calls it makes: the same round trip (marshal
// into a reused buffer, unmarshal into a reused instance) written both ways,
// for a small record and for the address union with a live IPv4 member.
// Built by the `bench` preset as kvo_bench_cpp; run with bench/cpp_api.sh.
#include <benchmark/benchmark.h>
#include <kvo_comm/kvo_comm.hpp>

#include <vector>

namespace {

constexpr uint32_t oid = 1;
constexpr int32_t room = 4096;

void check(benchmark::State &state, bool ok) {
    if (!ok) state.SkipWithError("round trip failed");
}

// ---- timestamp ----

void C_timestamp(benchmark::State &state) {
    ozm_handle_t *h = ozm_handle_new();
    uint32_t err = 0;
    void *src = timestamp_create(h, oid);
    void *dst = timestamp_create(h, oid);
    timestamp_set_all(h, oid, src, 5, 250, &err);
    std::vector<uint8_t> buf(room);
    for (auto _ : state) {
        uint32_t slot = 0;
        const uint32_t n = timestamp_marshal(h, oid, buf.data(), src, room, &slot);
        timestamp_unmarshal(h, oid, buf.data(), dst, static_cast<int32_t>(n), 0, &slot);
        benchmark::DoNotOptimize(slot);
        if (slot != 0) err = slot;
    }
    check(state, err == 0 && timestamp_compare(src, dst) == 0);
    timestamp_destroy(h, oid, src);
    timestamp_destroy(h, oid, dst);
    ozm_handle_free(h);
}

void Cpp_timestamp(benchmark::State &state) {
    kvo::handle h;
    kvo::timestamp src(h), dst(h);
    bool ok = src.set_second(5).has_value() && src.set_microsec(250).has_value();
    std::vector<uint8_t> buf(room);
    for (auto _ : state) {
        auto n = src.marshal(std::span<uint8_t>(buf));
        auto m = dst.unmarshal(std::span<const uint8_t>(buf.data(), n.value_or(0)));
        benchmark::DoNotOptimize(m);
        ok = ok && n && m;
    }
    check(state, ok && src == dst);
}

// ---- ip_address (live v4) ----

void *c_ip(ozm_handle_t *h, uint32_t *err) {
    void *ip = ip_address_create(h, oid);
    void *v4 = ipv4_addr_create(h, oid);
    ipv4_addr_addr_set_value(h, oid, v4, 0x0A000001, err);
    ip_address_v4_set(h, oid, ip, v4, err);
    return ip;
}

void C_ip_address(benchmark::State &state) {
    ozm_handle_t *h = ozm_handle_new();
    uint32_t err = 0;
    void *src = c_ip(h, &err);
    void *dst = ip_address_create(h, oid);
    std::vector<uint8_t> buf(room);
    for (auto _ : state) {
        uint32_t slot = 0;
        const uint32_t n = ip_address_marshal(h, oid, buf.data(), src, room, &slot);
        ip_address_unmarshal(h, oid, buf.data(), dst, static_cast<int32_t>(n), 0, &slot);
        benchmark::DoNotOptimize(slot);
        if (slot != 0) err = slot;
    }
    check(state, err == 0 && ip_address_compare(src, dst) == 0);
    ip_address_destroy(h, oid, src);
    ip_address_destroy(h, oid, dst);
    ozm_handle_free(h);
}

void Cpp_ip_address(benchmark::State &state) {
    kvo::handle h;
    kvo::ip_address src(h), dst(h);
    kvo::ipv4_addr v4(h);
    bool ok = v4.set_addr(0x0A000001).has_value() && src.set_v4(std::move(v4)).has_value();
    std::vector<uint8_t> buf(room);
    for (auto _ : state) {
        auto n = src.marshal(std::span<uint8_t>(buf));
        auto m = dst.unmarshal(std::span<const uint8_t>(buf.data(), n.value_or(0)));
        benchmark::DoNotOptimize(m);
        ok = ok && n && m;
    }
    check(state, ok && src == dst);
}

// The same through a std::vector that marshal() sizes from the form's length
// (capacity reused), against C code that sizes its buffer the same way.
void C_ip_address_sized(benchmark::State &state) {
    ozm_handle_t *h = ozm_handle_new();
    uint32_t err = 0;
    void *src = c_ip(h, &err);
    void *dst = ip_address_create(h, oid);
    std::vector<uint8_t> buf;
    for (auto _ : state) {
        uint32_t slot = 0;
        buf.resize(ip_address_len(h, oid, src));
        const uint32_t n =
            ip_address_marshal(h, oid, buf.data(), src, static_cast<int32_t>(buf.size()), &slot);
        buf.resize(n);
        ip_address_unmarshal(h, oid, buf.data(), dst, static_cast<int32_t>(n), 0, &slot);
        benchmark::DoNotOptimize(slot);
        if (slot != 0) err = slot;
    }
    check(state, err == 0 && ip_address_compare(src, dst) == 0);
    ip_address_destroy(h, oid, src);
    ip_address_destroy(h, oid, dst);
    ozm_handle_free(h);
}

void Cpp_ip_address_sized(benchmark::State &state) {
    kvo::handle h;
    kvo::ip_address src(h), dst(h);
    kvo::ipv4_addr v4(h);
    bool ok = v4.set_addr(0x0A000001).has_value() && src.set_v4(std::move(v4)).has_value();
    std::vector<uint8_t> buf;
    for (auto _ : state) {
        auto r = src.marshal(buf);
        auto m = dst.unmarshal(buf);
        benchmark::DoNotOptimize(m);
        ok = ok && r && m;
    }
    check(state, ok && src == dst);
}

}  // namespace

BENCHMARK(C_timestamp);
BENCHMARK(Cpp_timestamp);
BENCHMARK(C_ip_address);
BENCHMARK(Cpp_ip_address);
BENCHMARK(C_ip_address_sized);
BENCHMARK(Cpp_ip_address_sized);
BENCHMARK_MAIN();
