// The floor of a round trip: marshal and unmarshal of one type written out by
// hand, making the runtime calls that the library makes for the type's
// marshalled form (the prologue, the frame's codecs, each member's codec, the
// size queries, the write-log of what the form changes) in their order and
// nothing else. Each floor is checked against the library before it is
// timed: the same bytes out, the same values in ("<type>/roundtrip/floor",
// "<type>/roundtrip/floor_tracked"); kvo_bench_calls checks that it makes the
// same runtime and hook calls. Built with the library's code-generation
// flags; every entry point is kept out of the caller's inlining (noipa), as
// the library's exports are.
//
// The lifecycle floor: two timestamps created, filled, marshalled,
// unmarshalled and destroyed with the library's runtime and hook calls, its
// stores and the usage-counter updates on the library's own variant record,
// atomic as the definition asks ("timestamp/lifecycle/floor").
//
// The floors know the instance layouts the runtime knows (the header, the
// member offsets) and the data the benchmark uses: a variant-0 instance on a
// handle with a domain entry for its type, no ra data, no sttr offset on the
// outer instance, and the option word 1 (a held block of the same length is
// reused).
#include "common.hpp"
#include "floor.hpp"
#include "have_types.h"

#include <kvo_comm/records.h>

#define KB_ENTRY __attribute__((noipa))

namespace kb {

namespace {

// The instance header, as the runtime lays it out.
struct Hdr {
    ozm_type_info_t *ti;
    int8_t variant;
    int8_t creation_variant;
    uint8_t flags;
};

constexpr uint8_t wire_mask = OZM_IFLAG_STATE_TRACKED | OZM_IFLAG_RA_DATA;

inline int32_t room(int32_t size, uint32_t pos) {
    return pos < static_cast<uint32_t>(size) ? size - static_cast<int32_t>(pos) : 0;
}

inline bool tracked(const ozm_handle_t *h) { return h->sttr && h->sttr->marker == 0xEEEE; }

template <class T>
T *at_off(void *inst, size_t off) {
    return reinterpret_cast<T *>(static_cast<uint8_t *>(inst) + off);
}
template <class T>
const T *at_off(const void *inst, size_t off) {
    return reinterpret_cast<const T *>(static_cast<const uint8_t *>(inst) + off);
}

inline void wlog(ozm_handle_t *h, const void *p, uint32_t n) {
    if (h->write_log) h->write_log(h->hook_ctx, p, n, oid);
}

// ---- the record frame ------------------------------------------------------------

// Marshal: prologue, variant, object flag, jump placeholder; then the members
// (state bytes from `state` when tracked); then the final jump.
struct FrameOut {
    ozm_handle_t *h;
    uint8_t *buf;
    int32_t size;
    uint32_t *slot;
    bool tr;
    const uint8_t *state;
    uint32_t pos = 0, base = 0;

    FrameOut(ozm_handle_t *hd, uint8_t *b, const void *inst, int32_t sz, uint32_t *sl, size_t base_size)
        : h(hd), buf(b), size(sz), slot(sl), tr(tracked(hd)), state(nullptr) {
        ozm_clear_last_error(h);
        const Hdr *hr = static_cast<const Hdr *>(inst);
        int8_t v = hr->variant;
        const int8_t d = ozm_domain_lookup_variant(h, h->domain, hr->ti, slot);
        if (v > d) {
            ozm_store_epoch_err(h, 43, slot);
            v = d;
        }
        if (v > 0) v = 0;
        pos = _ozm_instance_variant_marshal(h, oid, buf, &v, size, slot);
        uint8_t flag = hr->flags;
        if (tr) {
            flag |= OZM_IFLAG_STATE_TRACKED;
            if (hr->flags & OZM_IFLAG_STATE_TRACKED) state = static_cast<const uint8_t *>(inst) + base_size;
        } else {
            flag &= static_cast<uint8_t>(~OZM_IFLAG_STATE_TRACKED);
        }
        flag &= wire_mask;
        pos += _ozm_instance_obj_flag_marshal(h, oid, buf + pos, &flag, room(size, pos), slot);
        base = pos;
        uint32_t jump = 0;
        pos += _ozm_variant_jump_marshal(h, oid, buf + base, &jump, room(size, pos), slot);
    }
    void state_byte(int idx) {
        if (tr && pos < static_cast<uint32_t>(size)) buf[pos++] = state ? state[idx] : 0;
    }
    template <class T, class F>
    void scalar(F codec, const void *inst, size_t off, int idx) {
        pos += codec(h, oid, buf + pos, at_off<T>(inst, off), room(size, pos), slot);
        if (idx >= 0) state_byte(idx);
    }
    // A counted run of bytes (text or byte string) of n at p.
    void bytes(const uint8_t *p, uint32_t n) {
        const uint32_t r = static_cast<uint32_t>(room(size, pos));
        const uint32_t k = n <= r ? n : r;
        if (k < n) {
            *slot = 90;
            ozm_store_err(h, 90);
        }
        memcpy(buf + pos, p, k);
        pos += k;
    }
    uint32_t close() {
        uint32_t jump = pos - base;
        const int32_t left = size - static_cast<int32_t>(base);
        _ozm_variant_jump_marshal(h, oid, buf + base, &jump, left < 4 ? left : 4, slot);
        return pos;
    }
};

// Unmarshal: prologue, variant, object flag, jump; then the members; then
// the header's variant and flags.
struct FrameIn {
    ozm_handle_t *h;
    const uint8_t *buf;
    int32_t size;
    uint32_t *slot;
    void *inst;
    enum { none, copy, skip } io = none;
    uint8_t *state = nullptr;
    int8_t v = 0;
    uint8_t flag = 0;
    uint32_t pos = 0, base = 0, jump = 0;

    FrameIn(ozm_handle_t *hd, const uint8_t *b, void *i, int32_t sz, uint32_t *sl, size_t base_size)
        : h(hd), buf(b), size(sz), slot(sl), inst(i) {
        ozm_clear_last_error(h);
        pos = _ozm_instance_variant_unmarshal(h, oid, buf, &v, size, slot);
        pos += _ozm_instance_obj_flag_unmarshal(h, oid, buf + pos, &flag, room(size, pos), slot);
        flag &= wire_mask;
        if (v > 0) v = 0;
        base = pos;
        pos += _ozm_variant_jump_unmarshal(h, oid, buf + pos, &jump, room(size, pos), slot);
        if (!tracked(h)) {
            if (flag & OZM_IFLAG_STATE_TRACKED) io = skip;
            flag &= static_cast<uint8_t>(~OZM_IFLAG_STATE_TRACKED);
        } else if (flag & OZM_IFLAG_STATE_TRACKED) {
            io = copy;
            state = static_cast<uint8_t *>(inst) + base_size;
        } else {
            flag |= OZM_IFLAG_STATE_TRACKED;
        }
    }
    uint32_t left() const { return pos < static_cast<uint32_t>(size) ? static_cast<uint32_t>(size) - pos : 0; }
    void state_byte(int idx) {
        if (io == none || !left()) return;
        if (io == copy) state[idx] = buf[pos];
        ++pos;
    }
    template <class T, class F>
    void scalar(F codec, size_t off, int idx) {
        pos += codec(h, oid, buf + pos, at_off<T>(inst, off), room(size, pos), 1, slot);
        if (idx >= 0) state_byte(idx);
    }
    // A counted member whose held block has the incoming length: the element
    // size asked (a new block would need it), the length through its codec,
    // the bytes into the held block, the length stored.
    template <class L, class F>
    void counted(uint32_t (*elem_size)(), F codec, size_t len_off, size_t block_off) {
        benchmark::DoNotOptimize(elem_size());
        L n = 0;
        pos += codec(h, oid, buf + pos, &n, room(size, pos), 1, slot);
        L *len = at_off<L>(inst, len_off);
        uint8_t *held = *at_off<uint8_t *>(inst, block_off);
        if (n == 0 || n > left() || held == nullptr || *len != n) abort();  // not the benchmark's data
        memcpy(held, buf + pos, n);
        pos += n;
        wlog(h, len, sizeof *len);
        *len = n;
    }
    uint32_t close() {
        Hdr *hr = static_cast<Hdr *>(inst);
        hr->variant = v;
        hr->flags |= flag;
        return pos;
    }
};

// ---- the types -------------------------------------------------------------------------

KB_ENTRY uint32_t timestamp_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 32);
    f.scalar<uint32_t>(u_int32_marshal, inst, 12, 0);
    f.scalar<uint32_t>(u_int32_marshal, inst, 16, 1);
    return f.close();
}
KB_ENTRY uint32_t timestamp_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 32);
    f.scalar<uint32_t>(u_int32_unmarshal, 12, 0);
    f.scalar<uint32_t>(u_int32_unmarshal, 16, 1);
    return f.close();
}

KB_ENTRY uint32_t stat_counters_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 40);
    f.scalar<uint64_t>(u_int64_marshal, inst, 16, 0);
    f.scalar<uint64_t>(u_int64_marshal, inst, 24, 1);
    return f.close();
}
KB_ENTRY uint32_t stat_counters_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 40);
    f.scalar<uint64_t>(u_int64_unmarshal, 16, 0);
    f.scalar<uint64_t>(u_int64_unmarshal, 24, 1);
    return f.close();
}

// ozm_vstring: u32 len at 12 (no flag), text block at 16 (flag 0).
KB_ENTRY uint32_t vstring_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 32);
    f.scalar<uint32_t>(u_int32_marshal, inst, 12, -1);
    f.bytes(*at_off<const uint8_t *>(inst, 16), *at_off<uint32_t>(inst, 12));
    f.state_byte(0);
    return f.close();
}
KB_ENTRY uint32_t vstring_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 32);
    f.counted<uint32_t>(char_sizeof, u_int32_unmarshal, 12, 16);
    f.state_byte(0);
    return f.close();
}

// kvo_bytestr: u16 len at 12, byte block at 16; tracked: the whole-member
// flag and the element flags (the per-element array at state + 8).
KB_ENTRY uint32_t bytestr_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 32);
    f.scalar<uint16_t>(u_int16_marshal, inst, 12, -1);
    const uint32_t n = *at_off<uint16_t>(inst, 12);
    f.bytes(*at_off<const uint8_t *>(inst, 16), n);
    if (f.tr && f.pos < static_cast<uint32_t>(size)) {
        f.state_byte(0);
        const uint8_t *flags = f.state ? *at_off<const uint8_t *>(f.state, 8) : nullptr;
        const uint32_t r = static_cast<uint32_t>(room(size, f.pos)), k = n <= r ? n : r;
        if (flags)
            memcpy(buf + f.pos, flags, k);
        else
            memset(buf + f.pos, 0, k);
        f.pos += k;
    }
    return f.close();
}
KB_ENTRY uint32_t bytestr_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 32);
    const uint32_t n = *at_off<uint16_t>(inst, 12);
    f.counted<uint16_t>(u_int8_sizeof, u_int16_unmarshal, 12, 16);
    if (f.io == FrameIn::copy) {
        uint8_t *flags = *at_off<uint8_t *>(f.state, 8);  // held, of the same length: reused
        if (flags == nullptr) abort();
        if (f.left()) f.state[0] = buf[f.pos++];
        const uint32_t k = n <= f.left() ? n : f.left();
        memcpy(flags, buf + f.pos, k);
        f.pos += k;
    } else if (f.io == FrameIn::skip && f.left()) {
        ++f.pos;
        f.pos += n <= f.left() ? n : f.left();
    }
    return f.close();
}

// A nested instance's own frame (untracked): the sub-instance at `sub`.
template <class Members>
uint32_t nested_out(ozm_handle_t *h, uint8_t *buf, const void *sub, int32_t size, uint32_t *slot, Members members) {
    FrameOut f(h, buf, sub, size, slot, 0);
    members(f);
    return f.close();
}
template <class Members>
uint32_t nested_in(ozm_handle_t *h, const uint8_t *buf, void *sub, int32_t size, uint32_t *slot, Members members) {
    FrameIn f(h, buf, sub, size, slot, 0);
    members(f);
    return f.close();
}

inline uint32_t bounded(uint32_t n, int32_t r) { return n <= static_cast<uint32_t>(r) ? n : static_cast<uint32_t>(r); }

// vrf_info (untracked): u32 table_id at 12, u16 vrf_id at 16, the vrf_name
// at 24 (its u16 len at 12, its text block at 16) as a form of its own.
KB_ENTRY uint32_t vrf_info_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 64);
    f.scalar<uint32_t>(u_int32_marshal, inst, 12, 0);
    f.scalar<uint16_t>(u_int16_marshal, inst, 16, 1);
    const void *name = at_off<uint8_t>(inst, 24);
    const int32_t r = room(size, f.pos);
    f.pos += bounded(nested_out(h, buf + f.pos, name, r, slot,
                                [name](FrameOut &g) {
                                    g.scalar<uint16_t>(u_int16_marshal, name, 12, -1);
                                    g.bytes(*at_off<const uint8_t *>(name, 16), *at_off<uint16_t>(name, 12));
                                }),
                     r);
    return f.close();
}
KB_ENTRY uint32_t vrf_info_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 64);
    f.scalar<uint32_t>(u_int32_unmarshal, 12, 0);
    f.scalar<uint16_t>(u_int16_unmarshal, 16, 1);
    void *name = at_off<uint8_t>(inst, 24);
    const int32_t r = room(size, f.pos);
    f.pos += bounded(nested_in(h, buf + f.pos, name, r, slot,
                               [](FrameIn &g) { g.counted<uint16_t>(char_sizeof, u_int16_unmarshal, 12, 16); }),
                     r);
    return f.close();
}

// ip_address (untracked): the embedded addr_type at 16 (its value at +12),
// the live reference among those at 32 (v4), 40, 48 (v6), 56, the embedded
// addr_length at 64 (its u32 at +12). ipv4_addr: u32 at 12; ipv6_addr: 16
// u8 elements at 11.
uint32_t enum_out(ozm_handle_t *h, uint8_t *buf, const void *e, int32_t r, uint32_t *slot) {
    ozm_clear_last_error(h);
    int8_t v = ozm_get_instance_variant(e, 0, 1);
    const int8_t d = ozm_domain_lookup_variant(h, h->domain, static_cast<const Hdr *>(e)->ti, slot);
    if (v > d) {
        ozm_store_epoch_err(h, 43, slot);
        v = d;
    }
    if (v > 0) v = 0;
    const uint32_t n = _ozm_instance_variant_marshal(h, oid, buf, &v, r, slot);
    return n + u_int32_marshal(h, oid, buf + n, at_off<uint32_t>(e, 12), r - static_cast<int32_t>(n), slot);
}
uint32_t enum_in(ozm_handle_t *h, const uint8_t *buf, void *e, int32_t r, uint32_t *slot) {
    ozm_clear_last_error(h);
    int8_t v = 0;
    const uint32_t n = _ozm_instance_variant_unmarshal(h, oid, buf, &v, r, slot);
    static_cast<Hdr *>(e)->variant = v > 0 ? 0 : v;
    uint32_t *value = at_off<uint32_t>(e, 12);
    uint32_t w = 0;
    const uint32_t m = u_int32_unmarshal(h, oid, buf + n, &w, r - static_cast<int32_t>(n), 1, slot);
    wlog(h, value, sizeof *value);
    *value = w;
    return n + m;
}

KB_ENTRY uint32_t ip_address_out(ozm_handle_t *h, uint8_t *buf, const void *inst, int32_t size, uint32_t *slot) {
    FrameOut f(h, buf, inst, size, slot, 104);
    int32_t r = room(size, f.pos);
    f.pos += bounded(enum_out(h, buf + f.pos, at_off<uint8_t>(inst, 16), r, slot), r);
    const uint32_t kind = *at_off<uint32_t>(inst, 28);
    r = room(size, f.pos);
    if (kind == 1) {
        const void *v4 = *at_off<const void *>(inst, 32);
        f.pos += bounded(nested_out(h, buf + f.pos, v4, r, slot,
                                    [v4](FrameOut &g) { g.scalar<uint32_t>(u_int32_marshal, v4, 12, -1); }),
                         r);
    } else if (kind == 2) {
        const void *v6 = *at_off<const void *>(inst, 48);
        f.pos += bounded(nested_out(h, buf + f.pos, v6, r, slot,
                                    [v6](FrameOut &g) {
                                        for (size_t i = 0; i < 16; ++i)
                                            g.pos += u_int8_marshal(g.h, oid, g.buf + g.pos, at_off<uint8_t>(v6, 11 + i),
                                                                    static_cast<int32_t>(g.size - g.pos), g.slot);
                                    }),
                         r);
    } else {
        abort();
    }
    const void *len = at_off<uint8_t>(inst, 64);
    r = room(size, f.pos);
    f.pos += bounded(nested_out(h, buf + f.pos, len, r, slot,
                                [len](FrameOut &g) { g.scalar<uint32_t>(u_int32_marshal, len, 12, -1); }),
                     r);
    return f.close();
}
KB_ENTRY uint32_t ip_address_in(ozm_handle_t *h, const uint8_t *buf, void *inst, int32_t size, uint32_t *slot) {
    FrameIn f(h, buf, inst, size, slot, 104);
    int32_t r = room(size, f.pos);
    f.pos += bounded(enum_in(h, buf + f.pos, at_off<uint8_t>(inst, 16), r, slot), r);
    const uint32_t kind = *at_off<uint32_t>(inst, 28);
    r = room(size, f.pos);
    if (kind == 1) {
        void *v4 = *at_off<void *>(inst, 32);
        f.pos += bounded(nested_in(h, buf + f.pos, v4, r, slot,
                                   [](FrameIn &g) { g.scalar<uint32_t>(u_int32_unmarshal, 12, -1); }),
                         r);
    } else if (kind == 2) {
        void *v6 = *at_off<void *>(inst, 48);
        f.pos += bounded(nested_in(h, buf + f.pos, v6, r, slot,
                                   [v6](FrameIn &g) {
                                       for (size_t i = 0; i < 16; ++i)
                                           g.pos += u_int8_unmarshal(g.h, oid, g.buf + g.pos, at_off<uint8_t>(v6, 11 + i),
                                                                     static_cast<int32_t>(g.size - g.pos), 1, g.slot);
                                   }),
                         r);
    } else {
        abort();
    }
    void *len = at_off<uint8_t>(inst, 64);
    r = room(size, f.pos);
    f.pos += bounded(nested_in(h, buf + f.pos, len, r, slot,
                               [](FrameIn &g) { g.scalar<uint32_t>(u_int32_unmarshal, 12, -1); }),
                     r);
    return f.close();
}

// ---- the lifecycle of two timestamps ---------------------------------------------------

uint32_t trace_word;  // the trace registration's word: the runtime only keeps it

// The counter protocol for a variant-0 instance: the hook, then the change,
// atomic unless the type info record is a handle's own single-threaded copy
// (the library's own variant records are always counted atomically).
inline void count(ozm_handle_t *h, uint64_t *counter, int64_t delta) {
    if (h->counter_write) h->counter_write(h->hook_ctx, counter, delta, oid);
    __atomic_fetch_add(counter, static_cast<uint64_t>(delta), __ATOMIC_RELAXED);
}

KB_ENTRY void *ts_create(ozm_handle_t *h) {
    zumlog_module_init_fn("ozm_kvo_comm_type", &g_ozm_kvo_comm_type_trace_module_id, &trace_word);
    if (h->cr_mode && h->stored_error) abort();  // not the benchmark's handle
    const bool tr = tracked(h);
    const uint32_t size = tr ? 34 : 32;
    void *inst = h->alloc(h->hook_ctx, oid, size);
    if (inst == nullptr) return nullptr;
    memset(inst, 0, size);
    uint32_t err = 0;
    ozm_clear_last_error(h);
    Hdr *hr = static_cast<Hdr *>(inst);
    int8_t v = ozm_domain_lookup_variant(h, h->domain, &_timestamp_type_info_internal, &err);
    if (v > 0) v = 0;
    wlog(h, &hr->creation_variant, 1);
    hr->creation_variant = v;
    wlog(h, &hr->variant, 1);
    hr->variant = v;
    wlog(h, &hr->ti, sizeof hr->ti);
    hr->ti = h->per_handle_type_info
                 ? ozm_type_info_ptr_get(h, oid, &_timestamp_type_info_internal, kvo_comm_typeinfo_initialize)
                 : &_timestamp_type_info_internal;
    wlog(h, &hr->flags, 1);
    if (tr) {
        wlog(h, &hr->flags, 1);
        hr->flags |= OZM_IFLAG_STATE_TRACKED;
    }
    ozm_variant_record_t *rec = hr->ti->varinfo->records;
    count(h, &rec->created, 1);
    count(h, &rec->live, 1);
    return inst;
}

KB_ENTRY void ts_fill(ozm_handle_t *h, void *inst, uint32_t *slot) {
    ozm_clear_last_error(h);
    (void)ozmlib_adjust_variant(h, oid, inst, static_cast<Hdr *>(inst)->ti, 0, slot);
    if (ozm_get_instance_variant(inst, 1, 0) < 0) return;
    u_int32_set_value(h, oid, at_off<uint32_t>(inst, 12), ts_second, slot);
    ozm_set_instance_modified(inst, 1, 0, 1);
    if (ozm_get_instance_variant(inst, 1, 0) < 0) return;
    u_int32_set_value(h, oid, at_off<uint32_t>(inst, 16), ts_microsec, slot);
    ozm_set_instance_modified(inst, 1, 0, 1);
}

KB_ENTRY void ts_destroy(ozm_handle_t *h, void *inst) {
    Hdr *hr = static_cast<Hdr *>(inst);
    if (hr->flags & (OZM_IFLAG_OID_MAPPED | OZM_IFLAG_STTR_OFFSET | OZM_IFLAG_RA_DATA)) abort();
    if (hr->ti == nullptr || hr->ti->magic != OZM_TYPE_INFO_MAGIC || hr->ti->varinfo == nullptr) abort();
    ozm_variant_record_t *rec = hr->ti->varinfo->records;
    count(h, &rec->destroyed, 1);
    count(h, &rec->live, -1);
    wlog(h, &hr->ti, sizeof hr->ti);
    hr->ti = nullptr;
    h->release(h->hook_ctx, oid, inst);
}

}  // namespace

const Floor *floor_of(const char *type) {
    static const Floor floors[] = {
        {"timestamp", timestamp_out, timestamp_in, true},
        {"stat_counters", stat_counters_out, stat_counters_in, true},
        {"ozm_vstring", vstring_out, vstring_in, true},
        {"kvo_bytestr", bytestr_out, bytestr_in, true},
        {"vrf_info", vrf_info_out, vrf_info_in, false},
        {"ip_address", ip_address_out, ip_address_in, false},
        {"ip_address_v4", ip_address_out, ip_address_in, false},
    };
    for (const Floor &f : floors)
        if (strcmp(f.type, type) == 0) return &f;
    return nullptr;
}

uint64_t floor_lifecycle(ozm_handle_t *h, uint8_t *buf, int32_t size) {
    uint32_t err = 0;
    void *a = ts_create(h);
    ts_fill(h, a, &err);
    const uint32_t n = timestamp_out(h, buf, a, size, &err);
    void *b = ts_create(h);
    timestamp_in(h, buf, b, static_cast<int32_t>(n), &err);
    const uint64_t sum = timestamp_sum(b) ^ err;
    ts_destroy(h, a);
    ts_destroy(h, b);
    return sum;
}

}  // namespace kb
