// The libkvo_comm side of the benchmarked cases: the handles, the data and
// how an instance is given it. Shared by the benchmarks (kvo_bench) and the
// runtime-call check (kvo_bench_calls).
#include "common.hpp"

#include "have_types.h"

#include "common/bundle_lookup.hpp"

namespace kb {

long live_blocks = 0;

namespace {

void *counting_alloc(void *, uint32_t, uint32_t size) {
    void *p = malloc(size ? size : 1);
    if (p) ++live_blocks;
    return p;
}

void counting_release(void *, uint32_t, void *p) {
    if (p) --live_blocks;
    free(p);
}

std::vector<KvoCase> &cases() {
    static std::vector<KvoCase> cs;
    return cs;
}

}  // namespace

ozm_handle_t *new_handle(bool tracked, bool counting) {
    ozm_handle_t *h = ozm_handle_new();
    if (h == nullptr) abort();
    if (counting) {
        h->alloc = counting_alloc;
        h->release = counting_release;
    }
    ozm_handle_set_tracking(h, tracked ? OZM_TRACKING_ON : OZM_TRACKING_OFF);
    // A domain that knows every type, as a configured runtime's does.
    kvo_bundle::each_type([&](const ozm_type_info_t &t) { ozm_handle_set_domain_variant(h, t.type_name, 0); });
    return h;
}

ozm_handle_t *handle(bool tracked) {
    static ozm_handle_t *untracked_h = new_handle(false, true);
    static ozm_handle_t *tracked_h = new_handle(true, true);
    return tracked ? tracked_h : untracked_h;
}

const std::string &vstring_text() {
    static const std::string s = [] {
        std::string t;
        for (int i = 0; i < 64; ++i) t += static_cast<char>('a' + i % 26);
        return t;
    }();
    return s;
}

const std::vector<uint8_t> &bytes_1k() {
    static const std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(1024);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
        return v;
    }();
    return b;
}

uint64_t text_sum(const void *p, uint32_t n) {
    if (n == 0) return 0;
    const auto *b = static_cast<const uint8_t *>(p);
    return n ^ (uint64_t{b[0]} << 8) ^ (uint64_t{b[n - 1]} << 16);
}

void timestamp_fill(ozm_handle_t *h, void *i) {
    uint32_t err = 0;
    timestamp_set_all(h, oid, i, ts_second, ts_microsec, &err);
}

uint64_t timestamp_sum(const void *i) { return uint64_t{at<uint32_t>(i, 12)} ^ at<uint32_t>(i, 16); }

const std::vector<KvoCase> &kvo_cases() {
    auto &cs = cases();
    if (!cs.empty()) return cs;
    cs.push_back({"timestamp", KVO_BENCH_OPS(timestamp), timestamp_fill, timestamp_sum});
    cs.push_back({"stat_counters", KVO_BENCH_OPS(stat_counters),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      stat_counters_set_all(h, oid, i, sc_bytes, sc_pkts, &err);
                  },
                  [](const void *i) { return at<uint64_t>(i, 16) ^ at<uint64_t>(i, 24); }});
#ifdef KVO_BENCH_HAVE_ip_address
    // ip_address of kind IPV6_ADDRESS: the addr_type value at 16 + 12, the v6
    // reference at 48, the addr_length field at 64 + 12.
    cs.push_back({"ip_address", KVO_BENCH_OPS(ip_address),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      ip_address_type_set_value(h, oid, i, v6_kind, &err);
                      void *a = ipv6_addr_create(h, oid);
                      ipv6_addr_addr_set_mem(h, oid, a, v6_bytes, 16, &err);
                      ip_address_v6_set(h, oid, i, a, &err);
                      addr_length_length_set_value(h, oid, ip_address_length_get(h, oid, i, &err), v6_length, &err);
                  },
                  [](const void *i) {
                      const void *v6 = at<const void *>(i, 48);
                      return uint64_t{at<uint32_t>(i, 28)} ^ at<uint32_t>(i, 76) ^
                             (v6 ? text_sum(static_cast<const uint8_t *>(v6) + 11, 16) : 0);
                  }});
    // The same union of kind IPV4_ADDRESS: the v4 reference at 32.
    cs.push_back({"ip_address_v4", KVO_BENCH_OPS(ip_address),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      ip_address_type_set_value(h, oid, i, v4_kind, &err);
                      void *a = ipv4_addr_create(h, oid);
                      ipv4_addr_addr_set_value(h, oid, a, v4_value, &err);
                      ip_address_v4_set(h, oid, i, a, &err);
                      addr_length_length_set_value(h, oid, ip_address_length_get(h, oid, i, &err), v4_length, &err);
                  },
                  [](const void *i) {
                      const void *v4 = at<const void *>(i, 32);
                      return uint64_t{at<uint32_t>(i, 28)} ^ at<uint32_t>(i, 76) ^ (v4 ? at<uint32_t>(v4, 12) : 0);
                  }});
#endif
#ifdef KVO_BENCH_HAVE_vrf_info
    // vrf_info: table_id at 12, vrf_id at 16, the vrf_name at 24 (len at
    // 24 + 12, text block at 24 + 16).
    cs.push_back({"vrf_info", KVO_BENCH_OPS(vrf_info),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      vrf_info_set_all(h, oid, i, vrf_table, vrf_id, &err);
                      void *n = vrf_name_create(h, oid);
                      vrf_name_str_set(h, oid, n, vrf_text, 16, &err);
                      vrf_info_name_set(h, oid, i, n, &err);
                      vrf_name_destroy(h, oid, n);
                  },
                  [](const void *i) {
                      return uint64_t{at<uint32_t>(i, 12)} ^ at<uint16_t>(i, 16) ^
                             text_sum(at<const void *>(i, 40), at<uint16_t>(i, 36));
                  }});
#endif
#ifdef KVO_BENCH_HAVE_ozm_vstring
    // ozm_vstring: len at 12, text block at 16.
    cs.push_back({"ozm_vstring", KVO_BENCH_OPS(ozm_vstring),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      ozm_vstring_vstring_set(h, oid, i, vstring_text().data(), 64, &err);
                  },
                  [](const void *i) { return text_sum(at<const void *>(i, 16), at<uint32_t>(i, 12)); }});
#endif
#ifdef KVO_BENCH_HAVE_kvo_bytestr
    // kvo_bytestr: len (u16) at 12, byte block at 16.
    cs.push_back({"kvo_bytestr", KVO_BENCH_OPS(kvo_bytestr),
                  [](ozm_handle_t *h, void *i) {
                      uint32_t err = 0;
                      kvo_bytestr_bytes_set_mem(h, oid, i, bytes_1k().data(), 1024, &err);
                  },
                  [](const void *i) { return text_sum(at<const void *>(i, 16), at<uint16_t>(i, 12)); }});
#endif
    return cs;
}

const KvoCase *kvo_case(const char *type) {
    for (const KvoCase &c : kvo_cases())
        if (strcmp(c.type, type) == 0) return &c;
    return nullptr;
}

uint64_t kvo_lifecycle(ozm_handle_t *h, uint8_t *buf, int32_t size) {
    uint32_t err = 0;
    void *a = timestamp_create(h, oid);
    timestamp_set_all(h, oid, a, ts_second, ts_microsec, &err);
    const uint32_t n = timestamp_marshal(h, oid, buf, a, size, &err);
    void *b = timestamp_create(h, oid);
    timestamp_unmarshal(h, oid, buf, b, static_cast<int32_t>(n), 0, &err);
    const uint64_t sum = timestamp_sum(b) ^ err;
    timestamp_destroy(h, oid, a);
    timestamp_destroy(h, oid, b);
    return sum;
}

}  // namespace kb
