// What the benchmark binaries share: the handles, the data, the per-type
// operation tables of libkvo_comm, and the peer messages' fills and checksums.
#pragma once

#include <benchmark/benchmark.h>
#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kb {

// Blocks handed out and not yet released by the benchmark handles' hooks; a
// case that leaks shows it in its `leaked` counter.
extern long live_blocks;

// Handles with a domain that names every type of the bundle (variant 0), the
// runtime's default hooks but counting allocations. Untracked: a state-
// tracking block with marker 0xDDDD; tracked: marker 0xEEEE.
ozm_handle_t *handle(bool tracked);
// A new handle of that kind; `counting`: the allocation hooks count into
// live_blocks (one thread only), else the runtime's own.
ozm_handle_t *new_handle(bool tracked, bool counting);

constexpr uint32_t oid = 1;
constexpr int32_t room = 1 << 17;  // marshal, print and XML buffers

// The operations every record type exports, in one table per type.
struct KvoOps {
    void *(*create)(ozm_handle_t *, uint32_t);
    void (*destroy)(ozm_handle_t *, uint32_t, void *);
    uint32_t (*marshal)(ozm_handle_t *, uint32_t, uint8_t *, const void *, int32_t, uint32_t *);
    uint32_t (*unmarshal)(ozm_handle_t *, uint32_t, const uint8_t *, void *, int32_t, uint32_t, uint32_t *);
    void (*clone)(ozm_handle_t *, uint32_t, void *, void **, uint8_t *, uint32_t, uint32_t *);
    void (*copy_cr)(ozm_handle_t *, void *, void *);
    int32_t (*compare)(const void *, const void *);
    uint32_t (*hash)(const void *, uint32_t);
    uint32_t (*print)(ozm_handle_t *, uint32_t, char *, uint32_t, const char *, const void *, uint32_t, uint32_t *);
    uint32_t (*to_xml)(ozm_handle_t *, uint32_t, const char *, char *, void *, uint32_t, uint8_t, uint32_t *);
    void (*from_xml)(ozm_handle_t *, uint32_t, const char *, ozm_xml_doc_t, void *, uint32_t *, char *, int32_t);
};

#define KVO_BENCH_OPS(T)                                                                                \
    kb::KvoOps {                                                                                        \
        T##_create, T##_destroy, T##_marshal, T##_unmarshal, T##_clone, T##_copy_cr, T##_compare,       \
            T##_hash, T##_print, T##_to_xml, T##_from_xml                                               \
    }

// Reads a value at a fixed offset of an instance (the record layout is fixed:
// the runtime reads it directly too).
template <class T>
inline T at(const void *inst, size_t offset) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(inst) + offset, sizeof v);
    return v;
}

// One record type with its data.
struct KvoCase {
    const char *type;
    KvoOps ops;
    // Gives a fresh instance the benchmark's data.
    void (*fill)(ozm_handle_t *, void *);
    // A checksum of the decoded fields, read from the instance layout.
    uint64_t (*sum)(const void *);
};

// The benchmark's data.
constexpr uint32_t ts_second = 1700000000u, ts_microsec = 123456u;
constexpr uint64_t sc_bytes = 0x0123456789abcdefull, sc_pkts = 987654321ull;
inline constexpr uint8_t v6_bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0x85, 0xa3, 0x00, 0x00,
                                         0x00, 0x00, 0x8a, 0x2e, 0x03, 0x70, 0x73, 0x34};
constexpr uint32_t v6_kind = 2, v6_length = 128;
constexpr uint32_t v4_kind = 1, v4_value = 0xc0a80a01u, v4_length = 24;
constexpr uint32_t vrf_table = 1001;
constexpr uint16_t vrf_id = 42;
inline constexpr char vrf_text[] = "customer-vrf-016";  // 16 characters
static_assert(sizeof vrf_text == 17);
const std::string &vstring_text();           // 64 characters
const std::vector<uint8_t> &bytes_1k();      // 1024 bytes
uint64_t text_sum(const void *p, uint32_t n);

// The cases of the types the library exports, in benchmark order.
const std::vector<KvoCase> &kvo_cases();
const KvoCase *kvo_case(const char *type);  // null: not exported

// One thread's lifecycle of two timestamps: create one, fill it, marshal it,
// create another, unmarshal into it, destroy both. Returns a checksum of
// what was decoded (and the error slot).
uint64_t kvo_lifecycle(ozm_handle_t *h, uint8_t *buf, int32_t size);
uint64_t timestamp_sum(const void *inst);

// The peer's side of one case.
template <class M>
struct PbCase {
    void (*fill)(M &);
    uint64_t (*sum)(const M &);
    // Equality through the generated accessors, field by field.
    bool (*equal)(const M &, const M &);
};

void register_cases();
void register_scaling();
void register_threads();

}  // namespace kb
