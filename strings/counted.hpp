// What the counted members share: a length member of 1, 2 or 4 bytes and a
// block from the handle's instance allocator that the instance owns.
//
// A counted member's descriptor: `offset` is the block reference, `n` the
// width of the length member in bytes, `aux` the length member's offset.
// Invariant kept by every operation: the block holds at least `len` bytes,
// and a null reference goes with `len` 0.
#pragma once

#include "records/record.hpp"

#include <cstring>

namespace kvo::str {

using rec::Ctx;
using rec::Member;

inline uint32_t len_limit(const Member &m) {
    return m.n == 1 ? 0xFFu : m.n == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

inline uint32_t load_len(const Member &m, const void *inst) {
    const uint8_t *p = static_cast<const uint8_t *>(inst) + m.aux;
    if (m.n == 1) return *p;
    if (m.n == 2) return *reinterpret_cast<const uint16_t *>(p);
    return *reinterpret_cast<const uint32_t *>(p);
}

inline void store_len(Ctx &c, const Member &m, void *inst, uint32_t v) {
    uint8_t *p = static_cast<uint8_t *>(inst) + m.aux;
    wlog(c.h, p, m.n, c.oid);
    if (m.n == 1)
        *p = static_cast<uint8_t>(v);
    else if (m.n == 2)
        *reinterpret_cast<uint16_t *>(p) = static_cast<uint16_t>(v);
    else
        *reinterpret_cast<uint32_t *>(p) = v;
}

inline uint8_t *block(const Member &m, const void *inst) {
    return *reinterpret_cast<uint8_t *const *>(static_cast<const uint8_t *>(inst) + m.offset);
}

inline void store_block(Ctx &c, const Member &m, void *inst, uint8_t *p) {
    auto *ref = reinterpret_cast<uint8_t **>(static_cast<uint8_t *>(inst) + m.offset);
    wlog(c.h, ref, sizeof *ref, c.oid);
    *ref = p;
}

inline uint8_t *allocate(Ctx &c, uint64_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    return static_cast<uint8_t *>(c.h->alloc(c.h->hook_ctx, c.oid, static_cast<uint32_t>(size)));
}

inline void release(Ctx &c, void *p) {
    if (p) c.h->release(c.h->hook_ctx, c.oid, p);
}

// The length member's codecs, by width.
inline uint32_t len_unmarshal(Ctx &c, const Member &m, const rec::In &in, uint32_t &out) {
    const uint8_t *p = in.buf + in.pos;
    uint32_t k;
    if (m.n == 1) {
        uint8_t v = 0;
        k = u_int8_unmarshal(c.h, c.oid, p, &v, in.room(), in.opt, c.slot);
        out = v;
    } else if (m.n == 2) {
        uint16_t v = 0;
        k = u_int16_unmarshal(c.h, c.oid, p, &v, in.room(), in.opt, c.slot);
        out = v;
    } else {
        uint32_t v = 0;
        k = u_int32_unmarshal(c.h, c.oid, p, &v, in.room(), in.opt, c.slot);
        out = v;
    }
    return k;
}
KVO_HIDDEN uint32_t len_hash(const Member &m, uint32_t len, uint32_t seed);

// SuperFastHash over a block (its int length caps what is hashed).
inline uint32_t block_hash(const uint8_t *p, uint32_t n, uint32_t seed) {
    const int k = n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n);
    return SuperFastHash(reinterpret_cast<const char *>(p), k, seed);
}

// The shared steps of the counted kinds.
KVO_HIDDEN int32_t counted_compare(const Member &m, const void *a, const void *b);
KVO_HIDDEN uint32_t counted_hash(const Member &m, const void *inst, uint32_t seed);
// Marshal of the bytes: all of them, or those that fit with error 90.
inline void counted_marshal_bytes(Ctx &c, const Member &m, const void *inst, rec::Out &o) {
    const uint32_t n = load_len(m, inst);
    const uint8_t *p = block(m, inst);
    const uint32_t room = static_cast<uint32_t>(o.room());
    const uint32_t k = n <= room ? n : room;
    if (k < n) set_error(c.h, c.slot, 90);
    if (k) {
        if (p)
            memcpy(o.buf + o.pos, p, k);
        else
            memset(o.buf + o.pos, 0, k);
    }
    o.pos += k;
}
// On a tracked handle: the member's flag and one per element or character
// (an upper bound for a text, whose form carries one).
KVO_HIDDEN uint32_t counted_len_state(Ctx &c, const Member &m, const void *inst);

// An unmarshal in two steps, so that a kind can provide more (a state array)
// between them. The first reads the new length and checks it against what
// remains, then allocates the block for it (with a non-zero option, the held
// block of the same length is kept) before anything in the instance changes;
// false when it is done (a zero length was stored, the held block stays) or
// reported an error. The second copies the bytes, puts the new block in place
// of the held one and stores the length. A block that cannot be allocated
// fails the whole unmarshal (In::failed).
struct Incoming {
    uint32_t n = 0;        // the new length
    uint32_t old_len = 0;  // the instance's length before
    uint8_t *held = nullptr;
    uint8_t *p = nullptr;  // where the bytes go: a new block, or the held one
};
inline bool counted_unmarshal_begin(Ctx &c, const Member &m, void *inst, rec::In &in, uint32_t elem_size, Incoming &x) {
    const uint32_t k = len_unmarshal(c, m, in, x.n);
    if (k == 0) return false;  // the codec reported why
    in.pos += k;
    x.old_len = load_len(m, inst);
    if (x.n == 0) {
        store_len(c, m, inst, 0);  // a held block stays
        return false;
    }
    if (x.n > static_cast<uint32_t>(in.room())) {
        set_error(c.h, c.slot, 90);
        return false;
    }
    x.held = block(m, inst);
    x.p = x.held;
    if (!(in.opt != 0 && x.held != nullptr && x.old_len == x.n)) {
        x.p = allocate(c, static_cast<uint64_t>(elem_size) * x.n);
        if (x.p == nullptr) {
            set_error(c.h, c.slot, 12);
            in.failed = true;  // the instance keeps its length and block
            return false;
        }
    }
    return true;
}

inline void counted_unmarshal_store(Ctx &c, const Member &m, void *inst, rec::In &in, const Incoming &x) {
    memcpy(x.p, in.buf + in.pos, x.n);
    in.pos += x.n;
    if (x.p != x.held) {
        release(c, x.held);
        store_block(c, m, inst, x.p);
    }
    store_len(c, m, inst, x.n);
}

// The counted text's marshalled form: its characters (none when the slot is
// set: the codecs wrote nothing either) and its flag; read back the same way.
[[gnu::always_inline]] inline void text_out(Ctx &c, const Member &m, const void *inst, rec::Out &o) {
    if (*c.slot) return;
    if (load_len(m, inst) == 0) return;
    counted_marshal_bytes(c, m, inst, o);
    o.state_byte(c, static_cast<uint32_t>(m.state_pos));
}
[[gnu::always_inline]] inline void text_in(Ctx &c, const Member &m, void *inst, rec::In &in) {
    Incoming x;
    if (!counted_unmarshal_begin(c, m, inst, in, char_sizeof(), x)) return;
    counted_unmarshal_store(c, m, inst, in, x);
    in.state_byte(static_cast<uint32_t>(m.state_pos));
}

// Whole-instance set: the destination releases its block unless it is the
// one coming in; afterwards the source gives its block up.
KVO_HIDDEN void counted_before_move(Ctx &c, const Member &m, void *dst, const void *src);
KVO_HIDDEN void counted_give_up(Ctx &c, const Member &m, void *inst);
KVO_HIDDEN void counted_destroy(Ctx &c, const Member &m, void *inst);

// The length members: scalar fields that the counted member reads and writes.
extern const rec::Kind kind_len8;
extern const rec::Kind kind_len16;
extern const rec::Kind kind_len32;

}  // namespace kvo::str
