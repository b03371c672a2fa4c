// What every type family shares: the instance header, the handle's tracking
// mode, write logging, errors, trace output and the usage-counter protocol.
//
// The library is built without the C++ runtime library: no exceptions, no
// RTTI, no operator new, no standard containers, no function-local statics
// that need guards, no globals with destructors. Memory comes only from the
// handle's hooks.
#pragma once

#include <initializer_list>

#include <ozm/ozm_runtime.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define KVO_HIDDEN __attribute__((visibility("hidden")))

extern "C" uint16_t g_ozm_kvo_comm_type_trace_module_id;

namespace kvo {

// The 11 bytes at the start of every instance.
struct Header {
    ozm_type_info_t *ti;
    int8_t variant;
    int8_t creation_variant;
    uint8_t flags;
};
static_assert(offsetof(Header, variant) == 8 && offsetof(Header, creation_variant) == 9 &&
              offsetof(Header, flags) == 10, "instance header layout");

inline Header *header(void *inst) { return static_cast<Header *>(inst); }
inline const Header *header(const void *inst) { return static_cast<const Header *>(inst); }

enum class Tracking { untracked, tracked };

// Traces "(FATAL): <text>" and aborts.
[[noreturn]] KVO_HIDDEN void fatal(const char *text);

// One message to the trace facility under the bundle's module id. The text
// carries its own severity prefix ("(ERR): ...").
KVO_HIDDEN void trace(int severity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Tracking mode, read from the handle at every decision: no block or marker
// 0xDDDD is untracked, 0xEEEE tracked, anything else fatal.
inline Tracking tracking(const ozm_handle_t *h) {
    const ozm_sttr_block_t *b = h->sttr;
    if (b == nullptr || b->marker == OZM_STTR_MARKER_OFF) return Tracking::untracked;
    if (b->marker == OZM_STTR_MARKER_ON) return Tracking::tracked;
    fatal("Corrupted OZM Handle");
}
inline bool tracked(const ozm_handle_t *h) { return tracking(h) == Tracking::tracked; }
// A block is present with the untracked marker 0xDDDD (corrupted: fatal).
inline bool block_off(const ozm_handle_t *h) {
    return h->sttr != nullptr && tracking(h) == Tracking::untracked;
}

// Announces a store into an instance to the handle's write-log hook.
inline void wlog(ozm_handle_t *h, const void *addr, uint32_t len, uint32_t oid) {
    if (h->write_log) h->write_log(h->hook_ctx, addr, len, oid);
}

// *slot := code and the handle's stored error := code.
inline void set_error(ozm_handle_t *h, uint32_t *slot, uint32_t code) {
    if (slot) *slot = code;
    ozm_store_err(h, code);
}

// After an XML read that found what it looked for: the "not there" (2) that
// the lookups which missed left in the handle's stored error is no error.
inline void missing_lookups_are_no_error(ozm_handle_t *h) {
    if (h->stored_error == 2) ozm_clear_last_error(h);
}

// The type info an instance made through this handle points to: the handle's
// per-handle copy when it keeps them, else the static record.
KVO_HIDDEN ozm_type_info_t *type_info_for(ozm_handle_t *h, uint32_t oid, ozm_type_info_t *static_ti);

// Aborts with "(FATAL): tinfo is null or corrupted" or "(FATAL): varinfo is NULL".
KVO_HIDDEN void check_type_info(const ozm_type_info_t *ti);

// Whether an instance's type info is that of the type whose static record is
// static_ti: the record itself or a per-handle copy of it (same digest). Null
// (an error sink, a destroyed instance) and a corrupted record are not.
inline bool same_type(const ozm_type_info_t *ti, const ozm_type_info_t *static_ti) {
    if (ti == static_ti) return true;
    return ti != nullptr && ti->magic == OZM_TYPE_INFO_MAGIC &&
           memcmp(ti->digest, static_ti->digest, sizeof ti->digest) == 0;
}

// Whether ti, which is not the static record static_ti, is another type's
// sound record (its magic, another digest). Null and a corrupted record are
// not: the operations meet those as they are defined to.
KVO_HIDDEN bool other_type(const ozm_type_info_t *ti, const ozm_type_info_t *static_ti);

// Whether inst is an instance of another type than the one whose static
// record is static_ti: every operation that takes an instance asks this
// before it reads anything else of it, and refuses such an instance (22)
// without touching it further. One pointer compare when the instance points
// to the static record; the digest is compared only for another record (a
// per-handle copy, or another type's).
inline bool foreign(const void *inst, const ozm_type_info_t *static_ti) {
    if (inst == nullptr) return false;
    const ozm_type_info_t *ti = header(inst)->ti;
    return ti != static_ti && other_type(ti, static_ti);
}

// A store refused where the operation has no error slot (the embedded flag of
// an error sink): 22 in the handle, unless an error is held there already.
inline void refuse_unslotted(ozm_handle_t *h) {
    if (h->stored_error == 0) ozm_store_err(h, 22);
}

// The allocation a create starts with, once a handle in call-result mode
// with an error already held has been given the error sink: `size` bytes,
// zero-filled. When it fails: the error sink in call-result mode (error 12
// stored unless one is held), else null.
KVO_HIDDEN void *allocate_instance(ozm_handle_t *h, uint32_t oid, uint32_t size, void *sink);

// No instance holds object ids or table references: both report only an
// error already in the slot or a null instance (22).
KVO_HIDDEN uint32_t get_oid_count(ozm_handle_t *h, const void *inst, uint32_t *slot);
KVO_HIDDEN void get_object_references(ozm_handle_t *h, const void *inst, uint32_t *slot);

enum class Counter { created, destroyed, live };

// The counter protocol: the variant record for the variant number (records
// before index 0 do not exist, so negative numbers count on record 0), the
// counter-write hook, then a plain or atomic change as the type info's
// single-threaded word says. The word makes counting plain only on a record
// one handle owns: the library's own variant records, which the per-handle
// copies share with the static type info, are always counted atomically.
// A null variant info pointer is fatal.
KVO_HIDDEN void count_slow(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant,
                           Counter which, int64_t delta);
// The change itself for a type info record with the single-threaded word set.
KVO_HIDDEN void count_single_threaded(uint64_t *counter, int64_t delta);

static_assert(offsetof(ozm_variant_record_t, destroyed) == offsetof(ozm_variant_record_t, created) + 8 &&
                  offsetof(ozm_variant_record_t, live) == offsetof(ozm_variant_record_t, created) + 16,
              "the three counters one after the other, in Counter order");

// Inline for the usual case (variant info present, a variant number the info
// knows); the message and the fatal end are out of line.
inline void count(ozm_handle_t *h, uint32_t oid, const ozm_type_info_t *ti, int8_t variant, Counter which,
                  int64_t delta) {
    const ozm_variant_info_t *vi = ti->varinfo;
    if (vi == nullptr || variant > vi->n_variants) [[unlikely]] {
        count_slow(h, oid, ti, variant, which, delta);
        return;
    }
    // variant_data_index_cap gives 0 for every number of 0 or more, and
    // there is no record before index 0: record 0.
    uint64_t *counter = &vi->records[0].created + static_cast<int>(which);
    if (h->counter_write) h->counter_write(h->hook_ctx, counter, delta, oid);
    if (ti->single_threaded) [[unlikely]]
        count_single_threaded(counter, delta);
    else
        __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

// The variant number itself when it is 0 or less, else 0.
inline int32_t variant_data_index_cap(int8_t variant) { return variant <= 0 ? variant : 0; }

// Byte comparison with a defined result: the difference of the first bytes
// that differ (as unsigned chars), 0 when equal. Compare operations hand this
// value out as it is, so it must not depend on the C library's memcmp.
inline int memdiff(const void *a, const void *b, size_t n) {
    const auto *p = static_cast<const uint8_t *>(a);
    const auto *q = static_cast<const uint8_t *>(b);
    if (n == 0 || memcmp(p, q, n) == 0) return 0;  // equality at the library's speed
    size_t i = 0;
    for (uint64_t x, y; i + 8 <= n; i += 8) {  // equal words are stepped over whole
        memcpy(&x, p + i, 8);
        memcpy(&y, q + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i)
        if (p[i] != q[i]) return int(p[i]) - int(q[i]);
    return 0;
}

// The number of elements of a descriptor array.
template <class T, size_t N>
constexpr uint32_t count_of(const T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// Bounded text: formats into buf with at most room - 1 characters; the result
// never exceeds room - 1 (0 when room is 0).
KVO_HIDDEN uint32_t format(char *buf, uint32_t room, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The text format would give for "%s%s...": the pieces one after the other,
// taken as they are (a null piece reads "(null)"), bounded as format bounds.
// Paths are built with it on every field read, where format's walk through
// its pattern and arguments was a large part of the read.
// Pieces are strings (null reads "(null)") or literals (lit("/")), whose
// length is known where they are written.
struct Piece {
    const char *s;
    size_t n;
};
inline Piece lit_piece(const char *s, size_t n) { return {s, n}; }
template <size_t N>
Piece lit(const char (&s)[N]) {
    return {s, N - 1};
}
inline Piece piece(Piece p) { return p; }
inline Piece piece(const char *s) {
    if (s == nullptr) s = "(null)";
    return {s, strlen(s)};
}
KVO_HIDDEN uint32_t join_pieces(char *buf, uint32_t room, std::initializer_list<Piece> pieces);
template <class... P>
uint32_t join(char *buf, uint32_t room, P... pieces) {
    return join_pieces(buf, room, {piece(pieces)...});
}

// format(buf, room, pattern, head) for a pattern "%s<text>": head, then the
// text as format reads it (a pattern of any other form goes to format).
KVO_HIDDEN uint32_t format_after(char *buf, uint32_t room, const char *pattern, const char *head);

}  // namespace kvo
