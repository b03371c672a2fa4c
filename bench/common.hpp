// What the benchmark binary shares: the handles, the per-type operation
// tables of libkvo_comm, and the peer messages' fills and checksums.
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
    // Run inside the from_xml loop before each read (null: nothing), for a
    // type whose XML reader replaces a member without releasing it.
    void (*before_from_xml)(ozm_handle_t *, void *);
};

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

}  // namespace kb
